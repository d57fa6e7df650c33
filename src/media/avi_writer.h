#pragma once
// Movie files of our own: a minimal RIFF AVI writer with one Motion-JPEG video
// stream ("vids", handler "MJPG"), every frame a key frame, an "idx1" index,
// and the header counts patched when the file is closed. Pictures handed in
// as pixels are compressed to JPEG first. No window of the client writes
// movies; these writers stand ready for one.
#include <QImage>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The RIFF AVI file itself.
class RiffAviFile {
public:
    RiffAviFile() = default;
    ~RiffAviFile();
    RiffAviFile(const RiffAviFile&) = delete;
    RiffAviFile& operator=(const RiffAviFile&) = delete;

    // Creates the file (truncating one of that name) and writes the headers;
    // the rate is rate / scale frames per second.
    bool Open(const std::string& path, int width, int height, uint32_t scale, uint32_t rate);
    // Appends one JPEG picture as the next frame ("00dc").
    bool WriteFrame(const uint8_t* jpeg, size_t length);
    // Writes the index and patches the sizes and counts; false on a write failure.
    bool Close();
    bool IsOpen() const { return m_file != nullptr; }
    uint32_t Frames() const { return m_frames; }

private:
    bool put(const void* data, size_t size);
    bool put32(uint32_t v);
    bool putAt(long offset, uint32_t v);

    std::FILE* m_file = nullptr;
    int m_width = 0, m_height = 0;
    uint32_t m_frames = 0;
    uint32_t m_maxFrameBytes = 0;
    long m_moviListStart = 0;  // offset of the "movi" list's size field
    struct IndexEntry {
        uint32_t offset, size;
    };
    std::vector<IndexEntry> m_index;
    bool m_failed = false;
};

// Compresses a picture to JPEG (quality 85); empty on failure.
std::vector<uint8_t> EncodeJpegPicture(const QImage& picture);

constexpr int32_t AVI_S_OK = 0;
constexpr int32_t AVI_E_FAIL = static_cast<int32_t>(0x80004005u);

// Writer with states: 0 closed, 1 ready (named), 2 writing. The first frame
// opens the file at its size (1 frame per second). Any failure releases
// everything and shows "Error Occured While Rendering the Movie" (4025)
// under "Error" (4024); the result is then AVI_E_FAIL.
class CAviMovieWriter {
public:
    explicit CAviMovieWriter(const std::string& fileName);
    ~CAviMovieWriter();
    int32_t AppendNewFrame(const QImage& bitmap);
    // A raw bottom-up picture of `bitsPerPixel` 24 (BGR) or 32 (BGRA) bits;
    // `dataBytes` must hold width x height x bits / 8.
    int32_t AppendNewFrame(int width, int height, const void* bits, size_t dataBytes, int bitsPerPixel);
    int State() const { return m_state; }
    uint32_t Frames() const { return m_file.Frames(); }
    void Close();

private:
    int32_t fail();
    int32_t appendPicture(const QImage& picture);

    std::string m_fileName;
    int m_state = 0;
    int m_width = 0, m_height = 0;
    RiffAviFile m_file;
};

// Writer with a frame rate: the first frame sets the size (unless given) and
// opens the file (scale 100, rate = frame rate x 100, 1 for 0); a frame of
// another size is refused. Any failure disables the writer.
class CAviFileWriter {
public:
    explicit CAviFileWriter(const std::string& fileName, int width = -1, int height = -1);
    ~CAviFileWriter();
    bool AddFrame(const QImage& bitmap, float frameRate);
    bool IsEnabled() const { return m_enabled; }
    uint32_t Frames() const { return m_frames; }
    bool Close();

private:
    std::string m_fileName;
    int m_width, m_height;
    uint32_t m_frames = 0;
    bool m_enabled = true;
    RiffAviFile m_file;
};
