// The skin generator has drawn every bitmap of the skin table into the
// program's BMP folder, at its size, as a 24-bit BMP.
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <gtest/gtest.h>
#include <set>
#include <string>

#include "controls/core/skin_table.h"
#include "platform/paths.h"

namespace {

// Builds the on-disk path of a table entry: the build's binary folder HV_BIN_DIR, a slash, then
// the table's backslash-separated path as converted by plat::ToNativePath.
std::string BinPath(const char* clientPath)
{
    return std::string(HV_BIN_DIR) + "/" + plat::ToNativePath(clientPath);
}

TEST(SkinFiles, EveryEntryExistsWithItsSize)
{
    const auto entries = skin::AllSkinEntries();
    // An empty table would let every loop in these tests pass without checking anything, so this
    // fails first.
    ASSERT_FALSE(entries.empty());
    for (const auto& e : entries) {
        SCOPED_TRACE(e.path);
        const std::string file = BinPath(e.path);
        // ASSERT ends the test at the first missing file instead of piling size and read errors on
        // top of it.
        ASSERT_TRUE(QFile::exists(QString::fromStdString(file))) << file;
        QImageReader reader(QString::fromStdString(file), "BMP");
        // QImageReader::size() takes the dimensions from the BMP header without decoding, so the
        // listed size is checked even if the full read below fails.
        EXPECT_EQ(reader.size().width(), e.width);
        EXPECT_EQ(reader.size().height(), e.height);
        QImage img = reader.read();
        ASSERT_FALSE(img.isNull()) << reader.errorString().toStdString();
        // A 24-bit BMP has no alpha channel, so an image that has one was not written in that
        // form.
        EXPECT_FALSE(img.hasAlphaChannel());
    }
}

TEST(SkinFiles, WrittenAs24BitBmp)
{
    for (const auto& e : skin::AllSkinEntries()) {
        SCOPED_TRACE(e.path);
        QFile f(QString::fromStdString(BinPath(e.path)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // A BMP opens with a 14-byte file header followed by the info header, whose bits-per-pixel
        // field is a little-endian 16-bit value at file offsets 28 and 29 (14 + 14), so 30 bytes
        // are enough.
        const QByteArray head = f.read(30);
        ASSERT_EQ(head.size(), 30);
        EXPECT_EQ(head.left(2), QByteArray("BM"));
        const int bitCount = uint8_t(head[28]) | (uint8_t(head[29]) << 8);
        EXPECT_EQ(bitCount, 24);
    }
}

TEST(SkinFiles, PathsAreUniqueAndBelowTheSkinFolder)
{
    std::set<std::string> seen;
    for (const auto& e : skin::AllSkinEntries()) {
        SCOPED_TRACE(e.path);
        // set::insert returns false in .second when the path is already present, so each duplicate
        // is reported once per extra listing.
        EXPECT_TRUE(seen.insert(e.path).second) << "listed twice";
        EXPECT_FALSE(skin::PathBelowSkinFolder(e.path).empty());
        EXPECT_GT(e.width, 0);
        EXPECT_GT(e.height, 0);
    }
}

TEST(SkinFiles, FaceStatesOfAButtonDiffer)
{
    // Normal, hover and pressed faces must be told apart at a glance.
    const char* faces[] = {"BMP\\LOGIN\\enter.bmp", "BMP\\LOGIN\\enter_over.bmp", "BMP\\LOGIN\\enter_down.bmp"};
    QImage imgs[3];
    for (int i = 0; i < 3; ++i) {
        imgs[i] = QImage(QString::fromStdString(BinPath(faces[i])), "BMP");
        ASSERT_FALSE(imgs[i].isNull()) << faces[i];
    }
    // QImage equality compares the pixel data, so two byte-identical faces of the same size fail
    // here.
    EXPECT_NE(imgs[0], imgs[1]);
    EXPECT_NE(imgs[0], imgs[2]);
    EXPECT_NE(imgs[1], imgs[2]);
}

TEST(SkinFiles, PathBelowSkinFolder)
{
    struct Case { const char* in; const char* out; };
    // The cases show that only an exact, case-sensitive "BMP\\" prefix is stripped and the
    // remaining backslashes become '/'. A path without the prefix, a lower-case "bmp\\" or an
    // empty path gives an empty result.
    const Case cases[] = {
        {"BMP\\LOGIN\\name.BMP", "LOGIN/name.BMP"},
        {"BMP\\power.bmp", "power.bmp"},
        {"LOGIN\\name.BMP", ""},
        {"bmp\\x.bmp", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(skin::PathBelowSkinFolder(c.in), c.out) << c.in;
}

TEST(SkinFiles, FindSkinEntryIsCaseSensitive)
{
    // The two paths differ only in the case of the extension, so the lookup must match exact
    // characters.
    EXPECT_NE(skin::FindSkinEntry("BMP\\LOGIN\\download.BMP"), nullptr);
    EXPECT_EQ(skin::FindSkinEntry("BMP\\LOGIN\\download.bmp"), nullptr);
}

}  // namespace
