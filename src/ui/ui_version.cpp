/*
 * Reports the loaded Qt library's version, where QT_VERSION_STR would give the headers' version.
 */
#include "ui/ui_version.h"

#include <QtGlobal>

const char* UiToolkitVersion()
{
    return qVersion();
}
