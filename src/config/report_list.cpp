/*
 * Wraps QTreeWidget as a flat, single-selection list of rows addressed by index: columns are added
 * one at a time with their widths, rows are appended by text, and clicks are reported as the row
 * index.
 */
#include "config/report_list.h"

#include <QHeaderView>

ReportList::ReportList(QWidget* parent) : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setColumnCount(0);
    header()->setStretchLastSection(false);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(this, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item, int) { emit rowClicked(indexOfTopLevelItem(item)); });
    connect(this, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { emit rowDoubleClicked(indexOfTopLevelItem(item)); });
}

void ReportList::AddColumn(const QString& text, int width)
{
    const int column = columnCount();
    setColumnCount(column + 1);
    headerItem()->setText(column, text);
    setColumnWidth(column, width);
}

void ReportList::DeleteAllColumns()
{
    // Rows are cleared first, then the columns, leaving an empty list ready for AddColumn.
    clear();
    setColumnCount(0);
}

int ReportList::InsertRow(const QStringList& texts)
{
    auto* item = new QTreeWidgetItem(this, texts);
    // New items are appended, so this is the index of the last row.
    return indexOfTopLevelItem(item);
}

void ReportList::SetItemText(int row, int column, const QString& text)
{
    // Out-of-range rows are ignored here, as in SelectRow; ItemText gives an empty string for
    // them.
    if (QTreeWidgetItem* item = topLevelItem(row)) item->setText(column, text);
}

QString ReportList::ItemText(int row, int column) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    return item ? item->text(column) : QString();
}

void ReportList::DeleteAllRows() { clear(); }

int ReportList::SelectedRow() const
{
    const auto items = selectedItems();
    // Returns -1 when nothing is selected.
    return items.isEmpty() ? -1 : indexOfTopLevelItem(items.first());
}

void ReportList::SelectRow(int row)
{
    if (QTreeWidgetItem* item = topLevelItem(row)) {
        // Setting the current item as well keeps the focus row on the selected one.
        setCurrentItem(item);
        item->setSelected(true);
    }
}

void ReportList::ClearSelection() { clearSelection(); }
