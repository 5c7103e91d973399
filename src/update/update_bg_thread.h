#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/base_thread.h"

class CSettings;

// Fetches the login dialog's new background picture that a pushed settings document names
// (UpdateBGPic, Ver), once per new version. Only a plain "*.bmp" file name that is not the
// program's own is written into the program folder; the picture is downloaded to a temporary
// file, accepted only as a complete 2xx answer that reads as a BMP, then renamed into place,
// and only then is the new version recorded (CSettings::RecordPictureVersion). Anything else
// keeps the old picture and the old version, so a later push tries again.
class CUpdateBGThread : public CBaseThread {
public:
    explicit CUpdateBGThread(CSettings& settings) : m_settings(settings) {}
    ~CUpdateBGThread() override { Stop(3000); }

    uint32_t Run() override;

    // Per-transfer limits (tests use short ones).
    void SetTransferLimits(int32_t connectTimeoutMs, int32_t lowSpeedSeconds)
    {
        m_connectTimeoutMs = connectTimeoutMs;
        m_lowSpeedSeconds = lowSpeedSeconds;
    }

private:
    CSettings& m_settings;
    int32_t m_connectTimeoutMs = 15000;
    int32_t m_lowSpeedSeconds = 30;
};

// The picture file name an address may give: a plain name ending in ".bmp" (any case) that is
// not the running program's.
bool IsAcceptablePictureName(const std::string& name);

// True when the bytes begin like a Windows bitmap that a reader can draw: "BM", a known
// header, a non-empty size, a usual bit depth and pixel data inside the file.
bool LooksLikeBmp(std::string_view bytes);

// Installs the starter of the picture thread into the settings: one thread object, started
// again for each new pushed version (never while it runs), stopped when the settings go.
void InstallBackgroundPictureRefresh(CSettings& settings);
