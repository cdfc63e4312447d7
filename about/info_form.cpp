#include "about/info_form.h"
namespace formdig {
void ShowInfoForm() {}
}
