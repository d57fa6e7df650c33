#pragma once
// Copy Program: copies the client, its skin, data files and player into
// another folder with a progress bar, then points the copy's record,
// snapshot and alarm-sound paths at that folder.
#include <QDialog>
#include <QString>
#include <map>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;

enum CopyProgramControlId : int {
    IDC_COPY_OK = 1,
    IDC_COPY_PROGRESS = 1354,
    IDC_COPY_PERCENT = 1355,
};

class CCopyProgramDlg : public QDialog {
    Q_OBJECT
public:
    // Folders in the client's form ("\" or "/" separators).
    CCopyProgramDlg(QWidget* parent, const std::string& sourceFolder, const std::string& destinationFolder);
    ~CCopyProgramDlg() override;

    QWidget* Control(int id) const;
    QString PercentText() const;
    int ProgressValue() const;
    bool OkEnabled() const;
    bool Done() const { return m_fDone; }
    // What the copy came to.
    const std::vector<std::string>& CopiedFiles() const { return m_copied; }
    const std::vector<std::string>& MissingFiles() const { return m_missing; }
    const std::vector<std::string>& FailedFiles() const { return m_failed; }

    // The copy pass (run once, 500 ms after opening).
    void CopyProgramFiles();

protected:
    void timerEvent(QTimerEvent* e) override;
    void reject() override;

private:
    void OnInitDialog();
    std::string m_source, m_destination;
    int m_timerId = 0;
    bool m_fDone = false;
    std::map<int, QWidget*> m_controls;
    std::vector<std::string> m_copied, m_missing, m_failed;
};
