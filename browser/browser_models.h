// The Qt models behind the recovery browser's views: the forms, a form's
// component tree, one component's properties or events, the classes and
// units, the strings a user reads.
#pragma once

#include <QAbstractItemModel>
#include <QAbstractTableModel>
#include <QStandardItemModel>
#include <memory>
#include <vector>

#include "browser/form_outline.h"
#include "browser/recovery_opening.h"
#include "recovery/recovered_program.h"

namespace formdig {

enum BrowserRole {
  NonVisualRole = Qt::UserRole + 1,  // bool: a component the designer shows as an icon
  ObjectIndexRole,                   // int: the object's index in its form's outline
  LineRole,                          // int: the 0-based line in the form's text
  HandlerRole,                       // QString: "TForm1.Button1Click"
};

// One row per form loaded so far: resource name, root class, size, kind,
// and the error of a damaged form.
class FormListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { Name, Class, Size, Kind, Status, ColumnCount };
  using QAbstractTableModel::QAbstractTableModel;
  void Clear();
  void Add(std::shared_ptr<const RecoveredForm> form, const QString& class_name);
  const RecoveredForm* Form(int row) const { return row >= 0 && row < rowCount() ? rows_[row].form.get() : nullptr; }
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : static_cast<int>(rows_.size()); }
  int columnCount(const QModelIndex& = {}) const override { return ColumnCount; }
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  struct Row {
    std::shared_ptr<const RecoveredForm> form;
    QString class_name;
  };
  std::vector<Row> rows_;
};

// Whether a component is drawn as an icon in the designer: it has a place
// but neither size nor alignment.
bool IsNonVisual(const OutlineObject& object);

// The objects of one form's text as a tree: "Name: Class".
class ComponentTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  using QAbstractItemModel::QAbstractItemModel;
  void SetOutline(std::vector<OutlineObject> outline);
  const std::vector<OutlineObject>& Outline() const { return outline_; }
  QModelIndex IndexOf(int object) const;
  int ObjectOf(const QModelIndex& index) const { return index.isValid() ? static_cast<int>(index.internalId()) : -1; }
  // The object named so (ignoring case); -1 when none.
  int FindObject(const QString& name) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& = {}) const override { return 1; }
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<OutlineObject> outline_;
};

// What the events page knows of a handler, by the class's published methods.
struct HandlerFacts {
  QString address;  // "0x00401050"; empty when the program does not say
  QString unit;
};

// One component's properties (or its events) as the text writes them.
class PropertyModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Page { Properties, Events };
  enum Column { Name, Value, Address, Unit };
  PropertyModel(Page page, QObject* parent) : QAbstractTableModel(parent), page_(page) {}
  // The rows of that object; lookup names an event's handler's address and unit.
  void SetObject(const OutlineObject* object, const std::function<HandlerFacts(const QString&)>& lookup);
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : static_cast<int>(rows_.size()); }
  int columnCount(const QModelIndex& = {}) const override { return page_ == Events ? 4 : 2; }
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  struct Row {
    QString name, value;
    int line = 0;
    HandlerFacts handler;
  };
  Page page_;
  std::vector<Row> rows_;
};

// Whether a property of the text names an event's handler: "OnClick = Button1Click".
bool IsEventProperty(const OutlineProperty& property);

// The classes with their units, ancestors, published fields and methods.
void FillClassModel(QStandardItemModel& model, const ProgramTypeInfo& info);

// One row per text a user reads: the text, where it is used (form,
// component, property), and the handlers whose code loads it.
class StringsModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { Text, Form, UsedIn, Code, ColumnCount };
  using QAbstractTableModel::QAbstractTableModel;
  void Clear();
  void AddForm(const RecoveredForm& form);
  // The handlers whose code loads each text.
  void SetCode(const std::map<std::uint64_t, HandlerCode>& code);
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : static_cast<int>(rows_.size()); }
  int columnCount(const QModelIndex& = {}) const override { return ColumnCount; }
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  struct Row {
    QString text, form, used_in, code;
  };
  std::vector<Row> rows_;
};

}  // namespace formdig
