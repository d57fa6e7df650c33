// skingen <folder>: draws every skin bitmap the client loads into <folder>
// (the program's "BMP" folder) with the exact names and sizes of the skin table.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

#include "controls/core/skin_table.h"
#include "skin_painters.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: skingen <BMP folder>\n");
        return 2;
    }
    // Runs on the offscreen platform unless one is already set in the environment, so the tool
    // works without a display; this must happen before the QGuiApplication below is built.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QString root = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(root)) {
        std::fprintf(stderr, "skingen: cannot create %s\n", argv[1]);
        return 1;
    }
    int failures = 0, written = 0;
    // Every entry is tried even after a failure, so one run reports each bad entry; the exit code
    // is 1 if any failed, and 2 only for wrong usage.
    for (const auto& e : skin::AllSkinEntries()) {
        const std::string rel = skin::PathBelowSkinFolder(e.path);
        if (rel.empty()) {
            std::fprintf(stderr, "skingen: %s is not below BMP\\\n", e.path);
            ++failures;
            continue;
        }
        const QString file = root + QLatin1Char('/') + QString::fromStdString(rel);
        // Table paths may hold subfolders, so each file's own folder is made first; mkpath also
        // succeeds when the folder already exists.
        if (!QDir().mkpath(QFileInfo(file).absolutePath())) {
            std::fprintf(stderr, "skingen: cannot create the folder of %s\n", rel.c_str());
            ++failures;
            continue;
        }
        const QImage img = skingen::PaintEntry(e);
        if (img.isNull() || !img.save(file, "BMP")) {
            std::fprintf(stderr, "skingen: cannot draw %s\n", rel.c_str());
            ++failures;
            continue;
        }
        ++written;
    }
    std::printf("skingen: %d bitmaps written to %s\n", written, argv[1]);
    return failures ? 1 : 0;
}
