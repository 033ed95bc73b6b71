#pragma once
// The table of products on Qt: a model over the latest snapshot of the board's rows, and the proxy
// that sorts it when the user clicks a column's header. A new snapshot replaces the old one whole; the
// model tells the view which rows came or went, so that the view keeps its place.

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include <memory>

#include "app/ProductBoard.h"

namespace jdsm {

class ProductTableModel final : public QAbstractTableModel {
  public:
    using QAbstractTableModel::QAbstractTableModel;

    void setRows(std::shared_ptr<const ProductRows> rows);
    const ProductRows& rows() const { return *rows_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // Each cell's text; in-stock rows in bold, dark green on light green.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  private:
    std::shared_ptr<const ProductRows> rows_ = std::make_shared<const ProductRows>();
};

// Sorts by the column's own order (productRowLess): in-stock rows first on the state column.
class ProductSortProxy final : public QSortFilterProxyModel {
  public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

  protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

}  // namespace jdsm
