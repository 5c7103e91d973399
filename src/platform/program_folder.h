#pragma once

#include <string>

// The program folder: where Settings.xml, zbinfo.dat, OutSoft.xml, LoginBGV3.bmp and the
// Data and Download folders live. It is the running executable's folder unless the
// environment variable QUORVEX_PROGRAM_DIR names another one (tests and the demo use that).
// The path has no trailing slash.
std::string ProgramFolder();

// Path of a file in the program folder.
std::string ProgramFile(const std::string& name);

// Path of the running executable.
std::string ExecutablePath();
