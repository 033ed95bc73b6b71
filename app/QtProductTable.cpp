/*
 * Backs the table of products: ProductTableModel holds one shared, read-only snapshot of the rows
 * and answers the view from it, and ProductSortProxy orders rows by reading that snapshot from the
 * model directly. setRows swaps the snapshot and announces only the change in row count, then
 * marks the rows both snapshots share as changed, so the view sees a growth or shrink rather than
 * a reset. Texts are kept in code page 936 and widened to UTF-16 each time Qt asks for one.
 */
#include "app/QtProductTable.h"

#include <QBrush>
#include <QColor>
#include <QFont>

#include <algorithm>

#include <string>

#include "text/CodePage.h"

namespace jdsm {

namespace {

// Widens code page 936 to UTF-16 and leaves line breaks as they are.
QString toQString(const Text& text) {
    const std::u16string wide = codepage::localToWide(text.view());
    return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

}  // namespace

void ProductTableModel::setRows(std::shared_ptr<const ProductRows> rows) {
    // A null snapshot counts as an empty one, so rows_ is never null and rows() can always
    // dereference it.
    if (!rows) rows = std::make_shared<const ProductRows>();
    const int before = static_cast<int>(rows_->size());
    const int after = static_cast<int>(rows->size());
    // The swap sits between begin and end so the view sees the old count before and the new one
    // after; going from 3 rows to 5 announces rows 3 to 4 as inserted.
    if (after > before) {
        beginInsertRows(QModelIndex(), before, after - 1);
        rows_ = std::move(rows);
        endInsertRows();
    } else if (after < before) {
        beginRemoveRows(QModelIndex(), after, before - 1);
        rows_ = std::move(rows);
        endRemoveRows();
    } else {
        rows_ = std::move(rows);
    }
    const int kept = std::min(before, after);
    // Rows kept in place may hold new values, so every column of them is reported changed; with
    // none kept no range is emitted, as row -1 would be no index.
    if (kept > 0) emit dataChanged(index(0, 0), index(kept - 1, kProductColumnCount - 1));
}

int ProductTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_->size());
}

int ProductTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kProductColumnCount;
}

QVariant ProductTableModel::data(const QModelIndex& index, int role) const {
    // An index from an older snapshot may point past the current rows, so it gets no data.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= kProductColumnCount) return {};
    const ProductRow& row = (*rows_)[static_cast<size_t>(index.row())];
    const auto column = static_cast<ProductColumn>(index.column());
    const bool inStock = row.state == ProductState::InStock;
    switch (role) {
        case Qt::DisplayRole:
            return toQString(productCellText(row, column));
        case Qt::ToolTipRole:
            return column == ProductColumn::Name ? QVariant(toQString(row.name)) : QVariant();
        case Qt::FontRole:
            if (inStock) {
                QFont bold;
                bold.setBold(true);
                return bold;
            }
            return {};
        case Qt::ForegroundRole:
            return inStock ? QVariant(QBrush(QColor(0x0B, 0x6B, 0x1F))) : QVariant();
        case Qt::BackgroundRole:
            return inStock ? QVariant(QBrush(QColor(0xD8, 0xF5, 0xD0))) : QVariant();
        default:
            return {};
    }
}

QVariant ProductTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) return section + 1;  // the line of the ID box
    if (section < 0 || section >= kProductColumnCount) return {};
    return toQString(productColumnTitle(static_cast<ProductColumn>(section)));
}

bool ProductSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const auto* model = static_cast<const ProductTableModel*>(sourceModel());
    const ProductRows& rows = model->rows();
    // Qt passes source indexes here, so the rows are looked up in the model's own order; both
    // indexes are in the sorted column, which is taken from the left one.
    return productRowLess(rows.at(static_cast<size_t>(left.row())), rows.at(static_cast<size_t>(right.row())),
                          static_cast<ProductColumn>(left.column()));
}

}  // namespace jdsm
