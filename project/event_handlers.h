// The event handlers a form names (OnClick = Button1Click), with the
// parameters of their event types, so that a unit can declare them.
#pragma once

#include <string>
#include <vector>

#include "form/form_model.h"

namespace formdig {

struct EventHandler {
  std::string method;      // Button1Click
  std::string event;       // OnClick
  std::string component;   // Button1
  std::string parameters;  // "(Sender: TObject)"
  bool known = true;       // false: the event is not in the table, the parameters are a guess
};

// Every method the form's events name, once each, in the order they first
// appear; components nested at any depth, collection items included.
std::vector<EventHandler> CollectEventHandlers(const FormObject& root);

// A property whose value is a plain identifier, with the object holding
// it: the loader binds it to a method when the identifier names one.
struct EventBinding {
  std::string method;           // Button1Click
  std::string property;         // OnClick
  std::string component;        // Button1; the root's name for the root
  std::string component_class;  // TButton; empty inside collection items, whose class the form does not name
};

// Every such property of the form, in stream order, objects at any depth
// and collection items included; True, False and nil are no methods.
std::vector<EventBinding> CollectEventBindings(const FormObject& root);

// The parameter list of an event of a component class, from the common
// events of the VCL and the LCL; empty when the event is not known.
std::string EventParameters(const std::string& event, const std::string& component_class);

}  // namespace formdig
