#pragma once
namespace formdig {
void ShowInfoForm();
}
