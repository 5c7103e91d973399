/*
 * Fetches a background picture named by the settings and puts it in the program folder. The thread
 * checks the file name, downloads to a temporary name, inspects the bytes as a bitmap, renames the
 * file over the old one and then records the version in the settings. A failure before the rename
 * removes the temporary file and leaves the recorded version alone. The settings object is shared:
 * the thread reads the address and version from it, and it receives the callbacks that start and
 * stop the thread.
 */
#include "update/update_bg_thread.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "config/settings.h"
#include "platform/diag_log.h"
#include "platform/downloader.h"
#include "platform/file_io.h"
#include "platform/terminal_text.h"
#include "platform/program_folder.h"
#include "update/update_list.h"

namespace {

constexpr int64_t kMaxPictureBytes = 32 * 1024 * 1024;

uint32_t Le32(std::string_view b, size_t at)
{
    // Each byte passes through unsigned char first: a plain char of 0x80 or more may be negative
    // and would fill the upper bits with ones. The caller makes sure that four bytes exist at
    // `at`.
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

uint16_t Le16(std::string_view b, size_t at)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EndsWithBmp(const std::string& name)
{
    // A bare ".bmp" has exactly four characters and is refused, as nothing would be left for the
    // name itself.
    if (name.size() <= 4)
        return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext == ".bmp";
}

} // namespace

bool IsAcceptablePictureName(const std::string& name)
{
    return IsPlainFileName(name) && EndsWithBmp(name) && name.front() != '.' && name != BaseName(ExecutablePath());
}

bool LooksLikeBmp(std::string_view b)
{
    // 26 bytes are the 14-byte file header and the smallest info header of 12; the last field read
    // for that form is at 24 and 25.
    if (b.size() < 26 || b[0] != 'B' || b[1] != 'M')
        return false;
    const uint32_t dataOffset = Le32(b, 10);
    const uint32_t header = Le32(b, 14);
    int64_t width = 0;
    int64_t height = 0;
    uint16_t bits = 0;
    if (header == 12) {
        width = Le16(b, 18);
        height = Le16(b, 20);
        bits = Le16(b, 24);
    } else if (header >= 40 && b.size() >= 14u + header) {
        // Here the dimensions are signed 32-bit values. A negative height is legal and means that
        // rows are stored top down, which is why the check below refuses zero height but not a
        // negative one.
        width = static_cast<int32_t>(Le32(b, 18));
        height = static_cast<int32_t>(Le32(b, 22));
        bits = Le16(b, 28);
    } else {
        return false;
    }
    if (width <= 0 || height == 0)
        return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return false;
    return dataOffset >= 14u + header && dataOffset < b.size();
}

uint32_t CUpdateBGThread::Run()
{
    // The address is the pushed one, the same document that brought the version.
    const std::string address = m_settings.ServerPictureAddress();
    // Taken before the transfer and kept, so the version recorded at the end is the one read here,
    // even if the settings change during the download.
    const std::string version = m_settings.ServerPictureVersion();
    if (address.empty()) {
        DiagLog("背景图片网址为空！\n");
        DiagLog("CUpdateBGThread已完成。\n");
        return 0;
    }
    const std::string name = LastPathPart(address);
    const std::string target = ProgramFile(name);
    if (!IsAcceptablePictureName(name)) {
        DiagLogf("背景图片文件名“%s”不合法，不予下载！\n", TerminalSafe(name).c_str());
        DiagLog("CUpdateBGThread已完成。\n");
        return 0;
    }

    // Fetched beside its place and renamed only when whole and readable: a good picture is
    // never replaced by an error page or half a file.
    const std::string temp = ProgramFile("." + name + ".download");
    ::unlink(temp.c_str());
    DownloadRequest rq;
    rq.url = address;
    rq.target = temp;
    rq.resume = false;
    rq.stopRequested = [this] { return WaitStop(0); };
    rq.maxBytes = kMaxPictureBytes;
    rq.connectTimeoutMs = m_connectTimeoutMs;
    rq.lowSpeedSeconds = m_lowSpeedSeconds;
    const DownloadResult got = Download(rq);
    bool ok = got.outcome == DownloadOutcome::Done;
    if (ok) {
        // Checked while the file still has its temporary name, so a body that is no bitmap never
        // touches the picture in use.
        const auto bytes = ReadFileLimited(temp, static_cast<size_t>(kMaxPictureBytes));
        ok = bytes && LooksLikeBmp(*bytes);
        if (!ok)
            DiagLogf("下载的背景图片“%s”不是位图！\n", TerminalSafe(name).c_str());
    }
    // Both names are in the same folder, so the rename replaces the old picture in one step. A
    // failure clears ok, which leads to the clean-up below and skips the recording.
    if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
        DiagLogf("背景图片“%s”无法替换：%s\n", TerminalSafe(target).c_str(), std::strerror(errno));
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        DiagLogf("下载文件“%s”失败！下载地址：%s\n", TerminalSafe(target).c_str(), RedactUrl(address).c_str());
    } else if (!m_settings.RecordPictureVersion(version)) {
        // The new picture is already in place at this point; just its version is missing from the
        // settings.
        DiagLog("背景图片版本未能写入 Settings.xml。\n");
    }
    DiagLog("CUpdateBGThread已完成。\n");
    return 0;
}

void InstallBackgroundPictureRefresh(CSettings& settings)
{
    // The three callbacks share ownership of the thread object, so it lives until the last of them
    // is gone, and its destructor then stops it. The thread holds a plain reference to the
    // settings, which must therefore outlive it.
    auto thread = std::make_shared<CUpdateBGThread>(settings);
    BackgroundPictureStarter starter;
    starter.isRunning = [thread] { return thread->IsRunning(); };
    starter.start = [thread] { return thread->Start(); };
    starter.stop = [thread](int32_t ms) { thread->Stop(ms); };
    settings.SetBackgroundPictureStarter(std::move(starter));
}
