#pragma once

class QApplication;

// The client's look: the platform's style, except that pressing and releasing Alt puts the
// main frame's menu bar under the keyboard, as desktop users of the service expect.
void InstallClientStyle(QApplication& app);
