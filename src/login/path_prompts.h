#pragma once
// Choosing a folder or a firmware file for the maintenance dialogs.
//
// The folder prompt is the client's folder picker. Tests replace both
// prompts so that nothing modal opens.
#include <QString>
#include <functional>
#include <optional>
#include <string>

class QWidget;

// The chosen folder (a native path ending with "/"), or nothing when the
// user cancelled.
std::optional<std::string> PromptForFolder(QWidget* parent, const QString& title, const std::string& preset);
// An open-file dialog for "Kernel Firmware files (*.BIN)" starting in
// `startFolder` ("" for the default); the chosen file's path, or nothing.
std::optional<std::string> PromptForFirmwareFile(QWidget* parent, const std::string& startFolder);

using FolderPrompt = std::function<std::optional<std::string>(const std::string& preset)>;
// Replace the prompts (null restores the real ones).
void SetFolderPromptForTests(FolderPrompt prompt);
void SetFirmwareFilePromptForTests(FolderPrompt prompt);
