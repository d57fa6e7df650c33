/*
 * Turns a bottom-up blue-green-red picture into a JPEG file named after a time, inside a given
 * folder. SaveSnapshot stamps the file with the current local time and passes on to
 * SaveSnapshotAt, which encodes with libjpeg-turbo, builds the path with SnapshotPath and writes
 * through the platform's atomic file write.
 */
#include "media/snapshot.h"

#include <turbojpeg.h>

#include "kernel/device_identity.h"
#include "platform/paths.h"

std::string SnapshotFileName(const plat::SYSTEMTIME& t)
{
    return TwoDigitText(t.wYear) + TwoDigitText(t.wMonth) + TwoDigitText(t.wDay) + "T" + TwoDigitText(t.wHour) +
           TwoDigitText(t.wMinute) + TwoDigitText(t.wSecond) + ".jpg";
}

std::string SnapshotPath(const std::string& folder, const plat::SYSTEMTIME& t)
{
    std::string dir = plat::ToNativePath(folder);
    // A separator is added before the name whenever the folder lacks one, so "pics" becomes
    // "pics/" and the name never runs into the folder's own name.
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir + SnapshotFileName(t);
}

BOOL SaveSnapshotAt(const std::string& folder, const uint8_t* picture, int width, int height,
                    const plat::SYSTEMTIME& t, std::string* writtenPath)
{
    // An empty folder would mean the file-system root: refused.
    if (folder.empty() || !picture || width <= 0 || height <= 0 || width > 4096 || height > 4096) return 0;
    tjhandle handle = tjInitCompress();
    if (!handle) return 0;
    // The library allocates the output buffer; it is released with tjFree after the attempt,
    // whether the file was written or not.
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    // Rows are exactly width x 3 bytes (pitch given as such, no padding assumed).
    const int rc = tjCompress2(handle, picture, width, width * 3, height, TJPF_BGR, &jpeg, &jpegSize, TJSAMP_420,
                               75, TJFLAG_BOTTOMUP);
    BOOL ok = 0;
    if (rc == 0 && jpeg && jpegSize > 0) {
        const std::string path = SnapshotPath(folder, t);
        ok = plat::WriteFileAtomically(path, std::string(reinterpret_cast<const char*>(jpeg), jpegSize)) ? 1 : 0;
        if (ok && writtenPath) *writtenPath = path;
    }
    if (jpeg) tjFree(jpeg);
    tjDestroy(handle);
    return ok;
}

BOOL SaveSnapshot(const std::string& folder, const uint8_t* picture, int width, int height, int jpeg)
{
    if (jpeg != 1) return 0;
    plat::SYSTEMTIME now;
    plat::GetLocalTime(&now);
    return SaveSnapshotAt(folder, picture, width, height, now);
}
