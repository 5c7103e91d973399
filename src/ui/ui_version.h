#pragma once

// The widget toolkit's run-time version, for --version.
const char* UiToolkitVersion();
