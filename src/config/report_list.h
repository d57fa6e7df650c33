#pragma once
// ReportList: the list control of the configuration pages (report view with
// columns of fixed widths, full-row selection, one selected row at most).
// Rows and columns are addressed by index, as the pages' handlers do.
#include <QStringList>
#include <QTreeWidget>

class ReportList : public QTreeWidget {
    Q_OBJECT
public:
    explicit ReportList(QWidget* parent);

    void AddColumn(const QString& text, int width);
    int ColumnCount() const { return columnCount(); }
    void DeleteAllColumns();
    // Appends a row; returns its index.
    int InsertRow(const QStringList& texts);
    void SetItemText(int row, int column, const QString& text);
    QString ItemText(int row, int column) const;
    int RowCount() const { return topLevelItemCount(); }
    void DeleteAllRows();
    // -1 when no row is selected.
    int SelectedRow() const;
    void SelectRow(int row);
    void ClearSelection();

signals:
    void rowClicked(int row);
    void rowDoubleClicked(int row);
};
