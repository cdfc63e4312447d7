/*
 * Turns recovered forms, component outlines, properties, classes and strings into Qt item models
 * for views to show. Forms and strings are appended as they arrive, while a new outline or object
 * replaces the old contents whole; either way the change sits between Qt's begin and end calls,
 * which keeps attached views in step. The component tree has no nodes of its own: an index carries
 * the object's position in the outline, and parents and children are looked up there. SetCode
 * fills in only strings already added, so it has to follow AddForm.
 */
#include "browser/browser_models.h"

#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <map>

namespace formdig {

namespace {

// The size is passed along, so a null character inside the text does not cut it short.
QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Pads to the pointer width: 0x401000 becomes 0x00401000 in a 32-bit program. Only the digits are
// uppercased, the prefix is joined on afterwards.
QString Hex(std::uint64_t address, bool is64) {
  return "0x" + QString::number(address, 16).toUpper().rightJustified(is64 ? 16 : 8, '0');
}

// The name must match in case too. The result points into the object and is null when nothing
// matches.
const OutlineProperty* FindProperty(const OutlineObject& object, std::string_view name) {
  for (const OutlineProperty& p : object.properties)
    if (p.name == name) return &p;
  return nullptr;
}

}  // namespace

// --- forms

void FormListModel::Clear() {
  beginResetModel();
  rows_.clear();
  endResetModel();
}

void FormListModel::Add(std::shared_ptr<const RecoveredForm> form, const QString& class_name) {
  // The count before the insertion is the new row's number; Qt has to be told of it before rows_
  // grows.
  const int row = rowCount();
  beginInsertRows({}, row, row);
  rows_.push_back({std::move(form), class_name});
  endInsertRows();
}

QVariant FormListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const Row& row = rows_[index.row()];
  const bool damaged = row.form->error.has_value();
  // Stays empty for an undamaged form; the roles below test the flag, not this text.
  const QString error = damaged ? Utf8(FormErrorText(*row.form->error)) : QString();
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case Name: return Utf8(row.form->resource_name);
      case Class: return row.class_name;
      case Size: return static_cast<qulonglong>(row.form->stream.size());
      case Kind: return row.form->lazarus ? QStringLiteral("lazarus") : QStringLiteral("delphi");
      case Status: return damaged ? tr("damaged: %1").arg(error) : QString();
    }
  }
  if (role == Qt::ToolTipRole && damaged) return error;
  if (role == Qt::ForegroundRole && damaged) return QColor(Qt::darkRed);
  if (role == Qt::TextAlignmentRole && index.column() == Size) return int(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

QVariant FormListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case Name: return tr("Form");
    case Class: return tr("Class");
    case Size: return tr("Bytes");
    case Kind: return tr("Kind");
    case Status: return tr("Status");
  }
  return {};
}

// --- components

bool IsNonVisual(const OutlineObject& object) {
  // The root is the form itself and counts as visual even if its stream gives no size.
  if (object.parent < 0) return false;
  // Judged by the stored properties, not by the class: one sizing property is enough to be visual.
  // Left and Top do not count, so a timer stored with just Interval, Left and Top is non-visual.
  return !FindProperty(object, "Width") && !FindProperty(object, "Height") && !FindProperty(object, "Align") &&
         !FindProperty(object, "Size.Width");
}

void ComponentTreeModel::SetOutline(std::vector<OutlineObject> outline) {
  // A full reset, because the indexes views hold carry positions in the old outline and would name
  // other objects in the new one.
  beginResetModel();
  outline_ = std::move(outline);
  endResetModel();
}

// The way back from an outline position to a tree index. The row is the object's place among its
// parent's children: the third child gets row 2, and an object without a parent gets row 0.
// Positions out of range, -1 included, give the invalid index, which parent() relies on for the
// root.
QModelIndex ComponentTreeModel::IndexOf(int object) const {
  if (object < 0 || object >= static_cast<int>(outline_.size())) return {};
  const int parent = outline_[object].parent;
  int row = 0;
  if (parent >= 0) {
    const auto& siblings = outline_[parent].children;
    row = static_cast<int>(std::find(siblings.begin(), siblings.end(), object) - siblings.begin());
  }
  return createIndex(row, 0, static_cast<quintptr>(object));
}

// Ignores case, as Delphi identifiers do, and returns the first match. The -1 for no match can go
// straight to IndexOf, which makes an invalid index of it.
int ComponentTreeModel::FindObject(const QString& name) const {
  for (std::size_t i = 0; i < outline_.size(); ++i)
    if (Utf8(outline_[i].name).compare(name, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
  return -1;
}

QModelIndex ComponentTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  // The invisible top level has one row, object 0, so the outline's first object must be its root.
  if (!parent.isValid()) return row == 0 && !outline_.empty() ? createIndex(0, 0, quintptr(0)) : QModelIndex();
  const auto& children = outline_[parent.internalId()].children;
  if (row >= static_cast<int>(children.size())) return {};
  return createIndex(row, 0, static_cast<quintptr>(children[row]));
}

QModelIndex ComponentTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  return IndexOf(outline_[child.internalId()].parent);
}

int ComponentTreeModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return outline_.empty() ? 0 : 1;
  return static_cast<int>(outline_[parent.internalId()].children.size());
}

QVariant ComponentTreeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const OutlineObject& object = outline_[index.internalId()];
  const bool non_visual = IsNonVisual(object);
  switch (role) {
    case Qt::DisplayRole:
      // An object stored without a name is shown by its class alone.
      return object.name.empty() ? Utf8(object.class_name) : Utf8(object.name) + ": " + Utf8(object.class_name);
    case Qt::ToolTipRole:
      return non_visual ? tr("Non-visual component (an icon in the designer)") : QVariant();
    case Qt::FontRole:
      if (non_visual) {
        QFont font;
        font.setItalic(true);
        return font;
      }
      return {};
    case Qt::ForegroundRole:
      return non_visual ? QVariant(QGuiApplication::palette().color(QPalette::PlaceholderText)) : QVariant();
    case NonVisualRole: return non_visual;
    // The position in the outline, the same number IndexOf takes.
    case ObjectIndexRole: return static_cast<int>(index.internalId());
    case LineRole: return object.line;
  }
  return {};
}

// --- properties and events

bool IsEventProperty(const OutlineProperty& p) {
  // A dot means a property of a nested object, so Font.OnChange is not taken for an event of this
  // object.
  if (p.name.size() < 3 || p.name.compare(0, 2, "On") != 0 || p.name.find('.') != std::string::npos) return false;
  if (p.value.empty()) return false;
  // A handler is written as a bare identifier; this turns away quoted strings, lists, sets and
  // negative numbers.
  for (char c : p.value)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  // Numbers and booleans also consist of identifier characters: OnTop = True would pass for an
  // event without this.
  return !std::isdigit(static_cast<unsigned char>(p.value[0])) && p.value != "True" && p.value != "False";
}

void PropertyModel::SetObject(const OutlineObject* object, const std::function<HandlerFacts(const QString&)>& lookup) {
  beginResetModel();
  rows_.clear();
  // A null object leaves the page empty.
  if (object) {
    for (const OutlineProperty& p : object->properties) {
      // The events page keeps what the test accepts and the other page the rest, so no property
      // shows on both.
      if (IsEventProperty(p) != (page_ == Events)) continue;
      Row row{Utf8(p.name), Utf8(p.value), p.line, {}};
      // An event's value is its handler's name, which is what the lookup is asked for. Without a
      // lookup the address and unit stay blank.
      if (page_ == Events && lookup) row.handler = lookup(row.value);
      rows_.push_back(std::move(row));
    }
  }
  endResetModel();
}

QVariant PropertyModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const Row& row = rows_[index.row()];
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
    switch (index.column()) {
      case Name: return row.name;
      // A cell shows the first line of a longer value and an ellipsis; the tooltip, like the edit
      // role below, gives the value whole.
      case Value: return role == Qt::DisplayRole ? row.value.section('\n', 0, 0) + (row.value.contains('\n') ? " …" : "") : row.value;
      case Address: return row.handler.address;
      case Unit: return row.handler.unit;
    }
  }
  if (role == Qt::EditRole && index.column() == Value) return row.value;
  if (role == LineRole) return row.line;
  if (role == HandlerRole && page_ == Events) return row.value;
  return {};
}

QVariant PropertyModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case Name: return page_ == Events ? tr("Event") : tr("Property");
    case Value: return page_ == Events ? tr("Handler") : tr("Value");
    case Address: return tr("Address");
    case Unit: return tr("Unit");
  }
  return {};
}

// --- classes

void FillClassModel(QStandardItemModel& model, const ProgramTypeInfo& info) {
  // This drops the header labels as well, so they are set again afterwards.
  model.clear();
  model.setHorizontalHeaderLabels({QObject::tr("Class"), QObject::tr("Detail")});
  std::map<std::string, QStandardItem*> units;
  for (const ProgramClass& c : info.classes) {
    const std::string unit_name = c.unit.empty() ? std::string() : SourceUnitName(c.unit);
    // A reference into the map: a unit met for the first time yields a null entry, and the
    // assignment below stores the new item there for its later classes. Units therefore appear in
    // the order of their first class, not by name.
    QStandardItem*& unit = units[unit_name];
    if (!unit) {
      unit = new QStandardItem(unit_name.empty() ? QObject::tr("(no unit)") : Utf8(unit_name));
      model.appendRow({unit, new QStandardItem(QObject::tr("unit"))});
    }
    QString ancestors;
    // Follows the parents' positions up to a class without one, so the chain must not loop back on
    // itself.
    for (int p = c.parent_index; p >= 0; p = info.classes[p].parent_index) ancestors += " → " + Utf8(info.classes[p].name);
    // A parent outside the list is known only by name and ends the text there.
    if (c.parent_index < 0 && !c.parent.empty()) ancestors += " → " + Utf8(c.parent);
    auto* item = new QStandardItem(Utf8(c.name));
    unit->appendRow({item, new QStandardItem(Hex(c.vmt, info.is64) + ancestors)});
    for (const PublishedField& f : c.fields)
      item->appendRow({new QStandardItem(Utf8(f.name) + ": " + Utf8(f.class_name)),
                       new QStandardItem(QObject::tr("field at offset %1").arg(f.offset))});
    // Empty parentheses mean a known, empty parameter list; a method whose parameters are unknown
    // gets none.
    for (const PublishedMethod& m : c.methods)
      item->appendRow({new QStandardItem(Utf8(m.name) + (m.has_params ? "(" + Utf8(m.params) + ")" : QString())),
                       new QStandardItem(QObject::tr("method at %1").arg(Hex(m.address, info.is64)))});
  }
}

// --- strings

void StringsModel::Clear() {
  beginResetModel();
  rows_.clear();
  endResetModel();
}

void StringsModel::AddForm(const RecoveredForm& form) {
  // Qt's insertion range includes its last row, so no strings would make a range that ends before
  // it starts. With 10 rows present, 3 strings announce rows 10 to 12.
  if (form.strings.empty()) return;
  const int first = rowCount();
  beginInsertRows({}, first, first + static_cast<int>(form.strings.size()) - 1);
  for (const FormText& t : form.strings) {
    QString place = Utf8(t.path);
    // Form1.Panel1.Caption becomes Panel1.Caption.
    place = place.section('.', 1);  // the root object's name is the form's
    rows_.push_back({Utf8(t.text), Utf8(form.resource_name), place, {}});
  }
  endInsertRows();
}

void StringsModel::SetCode(const std::map<std::uint64_t, HandlerCode>& code) {
  std::map<QString, QStringList> loaders;
  // The map is ordered by address, so a string's handlers are listed in that order; one that loads
  // the same string twice is named once.
  for (const auto& [address, h] : code)
    for (const CodeString& s : h.strings) {
      QStringList& names = loaders[Utf8(s.text)];
      if (!names.contains(Utf8(h.name))) names << Utf8(h.name);
    }
  for (Row& row : rows_) {
    const auto found = loaders.find(row.text);
    // Rows with no loader are blanked, so a second call replaces the earlier result instead of
    // adding to it.
    row.code = found == loaders.end() ? QString() : found->second.join(", ");
  }
  // The whole column is announced at once; with no rows there would be no valid index to name.
  if (!rows_.empty()) emit dataChanged(index(0, Code), index(rowCount() - 1, Code));
}

QVariant StringsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
  const Row& row = rows_[index.row()];
  switch (index.column()) {
    case Text: return row.text;
    case Form: return row.form;
    case UsedIn: return row.used_in;
    case Code: return row.code;
  }
  return {};
}

QVariant StringsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case Text: return tr("Text");
    case Form: return tr("Form");
    case UsedIn: return tr("Used in");
    case Code: return tr("Loaded by");
  }
  return {};
}

}  // namespace formdig
