#pragma once

class QApplication;

// The family that shows every Chinese text of the client (package fonts-wqy-microhei).
inline constexpr const char* kChineseFontFamily = "WenQuanYi Micro Hei";

// Makes the application font fall back to the Chinese family for glyphs the default family
// lacks, so that no text of the windows comes out as empty boxes.
void InstallChineseFontFallback(QApplication& app);
