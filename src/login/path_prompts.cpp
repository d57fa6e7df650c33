#include "login/path_prompts.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/paths.h"

namespace {
FolderPrompt g_folderPrompt;
FolderPrompt g_filePrompt;
}  // namespace

void SetFolderPromptForTests(FolderPrompt prompt) { g_folderPrompt = std::move(prompt); }
void SetFirmwareFilePromptForTests(FolderPrompt prompt) { g_filePrompt = std::move(prompt); }

std::optional<std::string> PromptForFolder(QWidget* parent, const QString& title, const std::string& preset)
{
    if (g_folderPrompt) return g_folderPrompt(preset);
    QDialog dlg(parent);
    dlg.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dlg);
    layout->addWidget(new QLabel(QStringLiteral("Folder:"), &dlg));
    auto* edit = new QLineEdit(QString::fromStdString(preset), &dlg);
    edit->setMinimumWidth(320);
    layout->addWidget(edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    const std::string folder = edit->text().trimmed().toStdString();
    if (folder.empty()) return std::nullopt;
    return folder;
}

std::optional<std::string> PromptForFirmwareFile(QWidget* parent, const std::string& startFolder)
{
    if (g_filePrompt) return g_filePrompt(startFolder);
    QFileDialog dlg(parent, QString(), QString::fromStdString(plat::ToNativePath(startFolder)),
                    QStringLiteral("Kernel Firmware files (*.BIN)"));
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setDefaultSuffix(QStringLiteral("BIN"));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
    const std::string file = dlg.selectedFiles().front().toStdString();
    if (file.empty()) return std::nullopt;
    return file;
}
