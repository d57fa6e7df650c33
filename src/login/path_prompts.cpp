/*
 * Shows a folder picker or an open-file dialog for firmware files and returns the chosen path, or
 * nothing on cancel or an empty choice. Each function first checks its stored replacement and,
 * when one is set, calls it with the preset or start folder instead of opening a dialog.
 */
#include "login/path_prompts.h"

#include <QFileDialog>

#include "controls/dlg_get_path.h"
#include "platform/paths.h"

namespace {
FolderPrompt g_folderPrompt;
// Holds the firmware-file replacement, though it shares the folder prompt's type.
FolderPrompt g_filePrompt;
}  // namespace

void SetFolderPromptForTests(FolderPrompt prompt) { g_folderPrompt = std::move(prompt); }
void SetFirmwareFilePromptForTests(FolderPrompt prompt) { g_filePrompt = std::move(prompt); }

// The title is ignored; the dialog shows its own caption.
std::optional<std::string> PromptForFolder(QWidget* parent, const QString& /*title*/, const std::string& preset)
{
    if (g_folderPrompt) return g_folderPrompt(preset);
    CDlgGetPath dlg(parent);  // keeps its own caption
    dlg.SetPath(plat::ToNativePath(preset));
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    const std::string folder = dlg.GetPath();
    // An accepted dialog with an empty path still yields nothing.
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
    // Cancelling and an accepted dialog with no selection both yield nothing.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
    const std::string file = dlg.selectedFiles().front().toStdString();
    if (file.empty()) return std::nullopt;
    return file;
}
