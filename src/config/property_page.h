#pragma once
// CPropertyPage: one page of the configuration sheet.
//
// A page object lives as a member of its sheet from the sheet's construction
// to its destruction. Its controls are built the first time the page is
// shown (OnInitDialog, which also reads the section fields it shows); before
// that the page "was never shown" and the sheet's APPLY leaves its sections
// alone. Pages never send anything: the sheet's apply steps read the pages'
// public members after UpdateData() and write the sections.
//
// For page developers, the interface to implement:
//   OnInitDialog()   build the controls (child widgets of the page, at the
//                    template's positions) and load them from g_lpApp's
//                    DeviceConfig images and settings; called once.
//   OnSetActive()    each time the page becomes the active one (after the
//                    first OnInitDialog); return false to refuse.
//   OnKillActive()   leaving the page (also before APPLY reads it); return
//                    false to stay (e.g. an empty port edit).
//   UpdateData()     move the controls' values into the public members the
//                    sheet reads; return false when a value is refused.
// Controls keep their numeric ids: RegisterControl(id, widget) / Control(id).
#include <QString>
#include <QWidget>
#include <map>

class CTreePropSheet;

class CPropertyPage : public QWidget {
    Q_OBJECT
public:
    CPropertyPage(const char* caption, int dialogId);
    ~CPropertyPage() override;

    QString Caption() const { return m_caption; }
    int DialogId() const { return m_dialogId; }
    // True once the page has been shown: its controls exist and it read its fields.
    bool WasShown() const { return m_created; }
    // Runs OnInitDialog the first time; later calls do nothing.
    void EnsureCreated();

    virtual void OnInitDialog() {}
    virtual bool OnSetActive() { return true; }
    virtual bool OnKillActive() { return UpdateData(); }
    virtual bool UpdateData() { return true; }

    QWidget* Control(int id) const;
    void RegisterControl(int id, QWidget* widget);
    // The sheet the page was added to (null before).
    CTreePropSheet* Sheet() const { return m_sheet; }

private:
    friend class CTreePropSheet;
    QString m_caption;
    int m_dialogId;
    bool m_created = false;
    CTreePropSheet* m_sheet = nullptr;
    std::map<int, QWidget*> m_controls;
};
