#pragma once

#include <functional>
#include <string>

#include <QDeadlineTimer>
#include <QProcess>

// Reads a child's standard output a line at a time until `match` takes a line, the child ends
// or `timeoutMs` passes. True when a line was taken; the lines read before it are appended to
// `seen`, so a caller can say what the child printed instead.
inline bool WaitForLine(QProcess& process, int timeoutMs, const std::function<bool(const std::string&)>& match,
                        std::string* seen)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (!process.canReadLine() && !process.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            if (process.state() != QProcess::Running)
                break;
            continue;
        }
        while (process.canReadLine()) {
            const std::string line = process.readLine().toStdString();
            if (match(line))
                return true;
            *seen += line;
        }
    }
    return false;
}
