/*
 * Walks a form's object tree and collects the methods its properties name, in two shapes. The
 * handler walk takes properties that look like events, keeps one entry per method name and asks
 * EventParameters for a signature; the binding walk takes nearly every identifier value and keeps
 * repeats. Both read an object's own properties before its children, pass the object's name down
 * as owner, and enter collection items under the enclosing object's name. One set of seen names
 * serves the whole handler walk, so visiting order decides which event gives a shared method its
 * parameters.
 */
#include "project/event_handlers.h"

#include <cctype>
#include <set>
#include <utility>

#include "platform/ascii.h"

namespace formdig {

namespace {

// Also the stand-by list in CollectProperties: an event that EventParameters does not know gets
// this one, with known set to false.
constexpr const char* kNotify = "(Sender: TObject)";
constexpr const char* kDataSet = "(DataSet: TDataSet)";

// Events whose parameters do not depend on the component's class.
const std::pair<const char*, const char*> kEvents[] = {
    {"OnClose", "(Sender: TObject; var Action: TCloseAction)"},
    {"OnCloseQuery", "(Sender: TObject; var CanClose: Boolean)"},
    {"OnKeyDown", "(Sender: TObject; var Key: Word; Shift: TShiftState)"},
    {"OnKeyUp", "(Sender: TObject; var Key: Word; Shift: TShiftState)"},
    {"OnKeyPress", "(Sender: TObject; var Key: Char)"},
    {"OnMouseDown", "(Sender: TObject; Button: TMouseButton; Shift: TShiftState; X, Y: Integer)"},
    {"OnMouseUp", "(Sender: TObject; Button: TMouseButton; Shift: TShiftState; X, Y: Integer)"},
    {"OnMouseMove", "(Sender: TObject; Shift: TShiftState; X, Y: Integer)"},
    {"OnMouseWheel", "(Sender: TObject; Shift: TShiftState; WheelDelta: Integer; MousePos: TPoint; var Handled: Boolean)"},
    {"OnMouseWheelDown", "(Sender: TObject; Shift: TShiftState; MousePos: TPoint; var Handled: Boolean)"},
    {"OnMouseWheelUp", "(Sender: TObject; Shift: TShiftState; MousePos: TPoint; var Handled: Boolean)"},
    {"OnDragDrop", "(Sender, Source: TObject; X, Y: Integer)"},
    {"OnDragOver", "(Sender, Source: TObject; X, Y: Integer; State: TDragState; var Accept: Boolean)"},
    {"OnStartDrag", "(Sender: TObject; var DragObject: TDragObject)"},
    {"OnEndDrag", "(Sender, Target: TObject; X, Y: Integer)"},
    {"OnContextPopup", "(Sender: TObject; MousePos: TPoint; var Handled: Boolean)"},
    {"OnDrawCell", "(Sender: TObject; ACol, ARow: Integer; Rect: TRect; State: TGridDrawState)"},
    {"OnSelectCell", "(Sender: TObject; ACol, ARow: Integer; var CanSelect: Boolean)"},
    {"OnSetEditText", "(Sender: TObject; ACol, ARow: Integer; const Value: string)"},
    {"OnGetEditText", "(Sender: TObject; ACol, ARow: Integer; var Value: string)"},
    {"OnDrawColumnCell", "(Sender: TObject; const Rect: TRect; DataCol: Integer; Column: TColumn; State: TGridDrawState)"},
    {"OnDrawDataCell", "(Sender: TObject; const Rect: TRect; Field: TField; State: TGridDrawState)"},
    {"OnCellClick", "(Column: TColumn)"},
    {"OnTitleClick", "(Column: TColumn)"},
    {"OnColumnMoved", "(Sender: TObject; FromIndex, ToIndex: Integer)"},
    {"OnDrawItem", "(Control: TWinControl; Index: Integer; Rect: TRect; State: TOwnerDrawState)"},
    {"OnMeasureItem", "(Control: TWinControl; Index: Integer; var Height: Integer)"},
    {"OnChanging", "(Sender: TObject; var AllowChange: Boolean)"},
    {"OnSelectItem", "(Sender: TObject; Item: TListItem; Selected: Boolean)"},
    {"OnColumnClick", "(Sender: TObject; Column: TListColumn)"},
    {"OnCompare", "(Sender: TObject; Item1, Item2: TListItem; Data: Integer; var Compare: Integer)"},
    {"OnExpanding", "(Sender: TObject; Node: TTreeNode; var AllowExpansion: Boolean)"},
    {"OnCollapsing", "(Sender: TObject; Node: TTreeNode; var AllowCollapse: Boolean)"},
    {"OnEdited", "(Sender: TObject; Node: TTreeNode; var S: string)"},
    {"OnDataChange", "(Sender: TObject; Field: TField)"},
    {"OnUpdateData", kNotify},
    {"OnCalcFields", kDataSet},
    {"OnNewRecord", kDataSet},
    {"OnPostError", "(DataSet: TDataSet; E: EDatabaseError; var Action: TDataAction)"},
    {"OnEditError", "(DataSet: TDataSet; E: EDatabaseError; var Action: TDataAction)"},
    {"OnDeleteError", "(DataSet: TDataSet; E: EDatabaseError; var Action: TDataAction)"},
    {"OnFilterRecord", "(DataSet: TDataSet; var Accept: Boolean)"},
    {"OnGetText", "(Sender: TField; var Text: string; DisplayText: Boolean)"},
    {"OnSetText", "(Sender: TField; const Text: string)"},
    {"OnValidate", "(Sender: TField)"},
    {"OnException", "(Sender: TObject; E: Exception)"},
    {"OnIdle", "(Sender: TObject; var Done: Boolean)"},
    {"OnCanResize", "(Sender: TObject; var NewWidth, NewHeight: Integer; var Resize: Boolean)"},
    {"OnConstrainedResize", "(Sender: TObject; var MinWidth, MinHeight, MaxWidth, MaxHeight: Integer)"},
    {"OnShortCut", "(var Msg: TWMKey; var Handled: Boolean)"},
    {"OnDockDrop", "(Sender: TObject; Source: TDragDockObject; X, Y: Integer)"},
    {"OnUnDock", "(Sender: TObject; Client: TControl; NewTarget: TWinControl; var Allow: Boolean)"},
    {"OnExecute", kNotify},
    {"OnUpdate", kNotify},
    {"OnHint", kNotify},
    {"OnTimer", kNotify},
    {"OnPopup", kNotify},
    {"OnScroll", "(Sender: TObject; ScrollCode: TScrollCode; var ScrollPos: Integer)"},
};

// Events every control, form or data set with that name gets as a plain
// notification.
const char* const kNotifyEvents[] = {
    "OnClick", "OnDblClick", "OnCreate", "OnDestroy", "OnShow", "OnHide", "OnActivate", "OnDeactivate",
    "OnEnter", "OnExit", "OnResize", "OnPaint", "OnSelect", "OnCloseUp", "OnDropDown", "OnStateChange",
    "OnChange", "OnTimer", "OnExecute", "OnUpdate", "OnPopup", "OnMinimize", "OnRestore", "OnMouseEnter",
    "OnMouseLeave", "OnDockOver", "OnAfterMonitorDpiChanged", "OnEditingDone",
};

// The length test must come first: the sizes are unsigned, so a shorter text would make the
// subtraction wrap. For TStringField and Field the tail starts at 12 - 5 = 7.
bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && SameTextAscii(text.substr(text.size() - suffix.size()), suffix);
}

void Collect(const FormObject& object, const std::string& owner, std::set<std::string>& seen,
             std::vector<EventHandler>& out);

// Appends a handler for each event-like property not yet in seen, and calls itself for collection
// items. The caller passes the same seen and out for the whole form; out keeps the order of
// discovery.
void CollectProperties(const std::vector<FormProperty>& properties, const std::string& owner,
                       const std::string& owner_class, std::set<std::string>& seen, std::vector<EventHandler>& out) {
  for (const FormProperty& property : properties) {
    if (const auto* ident = std::get_if<FormIdent>(&property.value.value)) {
      // The size test keeps name[2] in range. The capital after On separates OnClick from an
      // ordinary word such as OneLine, whose third letter is a small e; Before and After need no
      // such check here.
      const bool is_event = property.name.size() > 2 &&
                            ((property.name.compare(0, 2, "On") == 0 && std::isupper(static_cast<unsigned char>(property.name[2]))) ||
                             property.name.compare(0, 6, "Before") == 0 || property.name.compare(0, 5, "After") == 0);
      // An identifier with a dot is a qualified name, which could not be declared as a method of
      // the form's class; nil means no handler is assigned.
      if (!is_event || ident->name == "nil" || ident->name.find('.') != std::string::npos) continue;
      // Pascal names ignore case, so the key is upper-cased while the entry keeps the spelling
      // found first. If Button1.OnClick and Button2.OnDblClick both name Button1Click, the second
      // insert fails and the single entry stays with Button1 and OnClick.
      if (!seen.insert(UpperAscii(ident->name)).second) continue;
      std::string parameters = EventParameters(property.name, owner_class);
      const bool known = !parameters.empty();
      out.push_back({ident->name, property.name, owner, known ? parameters : kNotify, known});
    } else if (const auto* collection = std::get_if<FormCollection>(&property.value.value)) {
      // The empty class means the class-dependent OnChange cases cannot match inside an item, so
      // OnChange there resolves to the plain notification.
      for (const auto& item : collection->items) CollectProperties(item.properties, owner, "", seen, out);
    }
  }
}

void Collect(const FormObject& object, const std::string& owner, std::set<std::string>& seen,
             std::vector<EventHandler>& out) {
  // An unnamed object reports under its nearest named ancestor. The root is passed its own name as
  // owner, so an unnamed root leaves the component empty until a named child is reached.
  const std::string name = object.name.empty() ? owner : object.name;
  CollectProperties(object.properties, name, object.class_name, seen, out);
  for (const FormObject& child : object.children) Collect(child, name, seen, out);
}

// Unlike CollectProperties, this neither tests the property name nor drops repeats. An enumeration
// value such as alClient is therefore recorded too; a caller has to match the names against real
// methods, as Resolve does in form_declaration.cpp. Keeping repeats lets that caller try another
// event when the first one gives no signature.
void CollectBindings(const std::vector<FormProperty>& properties, const std::string& owner, const std::string& owner_class,
                     std::vector<EventBinding>& out) {
  for (const FormProperty& property : properties) {
    if (const auto* ident = std::get_if<FormIdent>(&property.value.value)) {
      const std::string& name = ident->name;
      if (name.empty() || name.find('.') != std::string::npos || SameTextAscii(name, "nil") ||
          SameTextAscii(name, "True") || SameTextAscii(name, "False"))
        continue;
      out.push_back({name, property.name, owner, owner_class});
    } else if (const auto* collection = std::get_if<FormCollection>(&property.value.value)) {
      for (const auto& item : collection->items) CollectBindings(item.properties, owner, "", out);
    }
  }
}

void CollectBindings(const FormObject& object, const std::string& owner, std::vector<EventBinding>& out) {
  const std::string name = object.name.empty() ? owner : object.name;
  // Own properties go before the children, so the list follows the form's order, and Resolve takes
  // the first usable binding from it.
  CollectBindings(object.properties, name, object.class_name, out);
  for (const FormObject& child : object.children) CollectBindings(child, name, out);
}

}  // namespace

std::vector<EventBinding> CollectEventBindings(const FormObject& root) {
  std::vector<EventBinding> bindings;
  CollectBindings(root, root.name, bindings);
  return bindings;
}

// Goes from the special to the general: prefix, then class-dependent OnChange, then the table with
// explicit lists, then the plain notifications. An empty result means unknown, and both callers
// test for it, so no table entry may carry an empty list.
std::string EventParameters(const std::string& event, const std::string& component_class) {
  // Data set events (BeforeOpen, AfterPost, ...) all take the data set.
  if (event.compare(0, 6, "Before") == 0 || event.compare(0, 5, "After") == 0) return kDataSet;
  // A field's OnChange gets the field; a tree's and a list view's their nodes and items.
  if (SameTextAscii(event, "OnChange")) {
    // Matching by suffix covers descendants that keep the ending, such as TStringField. A class
    // like TEdit fits none of the three and falls through to kNotifyEvents, which holds OnChange.
    if (EndsWith(component_class, "Field")) return "(Sender: TField)";
    if (EndsWith(component_class, "TreeView")) return "(Sender: TObject; Node: TTreeNode)";
    if (EndsWith(component_class, "ListView")) return "(Sender: TObject; Item: TListItem; Change: TItemChange)";
  }
  // Names present in both tables, such as OnTimer, are answered here; their lists agree, so the
  // order of the two loops does not change the result. Keep them equal when editing either table.
  for (const auto& [name, parameters] : kEvents)
    if (SameTextAscii(event, name)) return parameters;
  for (const char* name : kNotifyEvents)
    if (SameTextAscii(event, name)) return kNotify;
  return {};
}

std::vector<EventHandler> CollectEventHandlers(const FormObject& root) {
  std::vector<EventHandler> handlers;
  // Lives for one call, so separate forms do not hide each other's method names.
  std::set<std::string> seen;
  Collect(root, root.name, seen, handlers);
  return handlers;
}

}  // namespace formdig
