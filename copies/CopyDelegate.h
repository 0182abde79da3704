#pragma once

#include "CopiesModel.h"

#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

namespace copies {

// Draws a row of the copies list: the picture of the copy once saved, the video's name, the bar
// of its copy, what became of it, and its buttons ("Parar" above; "Abrir carpeta", with "Revisar"
// beside it, or "Reintentar" below, never where "Parar" was, so that a click meant to stop a copy that ends just
// then lands on nothing). Every row has the same height, so that nothing moves under the pointer
// as a row above changes, and a long list scrolls at once.
class CopyDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The parts of a row a pointer can be over.
    enum class Part { Preview, Name, Bar, Status, Stop, Open, Retry, Review };

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Where a part of the row lies within the row's rectangle `row`; empty where the row does not
    // show it now.
    QRect PartRect(const QRect& row, Part part, const QModelIndex& index, const QFontMetrics& metrics) const;
    // What a tooltip over that part says, as plain text; empty: none.
    static QString TipFor(const QModelIndex& index, Part part);
    // The name as drawn in a row `width` wide: cut in its middle when it does not fit.
    static QString NameAsShown(const QModelIndex& index, int width, const QFont& font);
    // The status as drawn: at most two lines, cut at the end of the second (the whole of it in the
    // tooltip once the copy has ended).
    static QStringList StatusAsShown(const QModelIndex& index, int width, const QFont& font);

    static int PreviewHeight();

signals:
    // A button of the row pressed, with the pointer or the keyboard.
    void Pressed(int row, copies::CopiesModel::Action action);

private:
    // The parts of a row as paint draws them.
    static void PaintBar(QPainter* painter, const QRect& at, double done, const QWidget* widget, QStyle* style);
    void PaintStatus(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                     const copies::CopiesModel::Copy& copy) const;
    void PaintButtons(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                      const copies::CopiesModel::Copy& copy, QStyle* style) const;

    // The part under `at`, among those the row shows.
    std::optional<Part> PartAt(const QRect& row, QPoint at, const QModelIndex& index, const QFontMetrics& metrics) const;

    QPersistentModelIndex pressedRow_;
    std::optional<Part> pressed_;
};

// A tooltip that shows `text` as it is: Qt takes a tooltip that looks like markup ("<h1>A.mp4")
// for rich text, so the text is escaped inside a paragraph of its own.
QString PlainTip(const QString& text);

// What Return and Space do on the row that has the keyboard: open the copy's folder, try again,
// or stop, as its one button for it shows (Delete stops).
std::optional<CopiesModel::Action> MainAction(const CopiesModel::Copy& copy);

}  // namespace copies
