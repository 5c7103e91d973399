#pragma once

#include <string>

#include <QPixmap>

// The login dialog's background: the picture file (refreshed by the service) when it can be
// read as an image, else the built-in bitmap 355.
QPixmap LoadLoginBackground(const std::string& pictureFile);

// The file name looked for in the program folder.
inline constexpr const char* kLoginBackgroundFile = "LoginBGV3.bmp";
