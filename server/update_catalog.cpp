#include "update_catalog.h"

#include <algorithm>
#include <filesystem>

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QFile>

#include "client_documents.h"
#include "http_message.h"
#include "platform/diag_log.h"

namespace qvdemo {

std::optional<std::pair<std::string, std::string>> FileMd5AndSha256(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash md5(QCryptographicHash::Md5);
    QCryptographicHash sha(QCryptographicHash::Sha256);
    while (!f.atEnd()) {
        const QByteArray block = f.read(1 << 16);
        if (block.isEmpty() && f.error() != QFileDevice::NoError)
            return std::nullopt;
        md5.addData(block);
        sha.addData(block);
    }
    return std::pair{md5.result().toHex().toStdString(), sha.result().toHex().toStdString()};
}

bool UpdateCatalog::IsPublishableName(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.size() > 200)
        return false;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u < 32 || std::string_view("\\/\"&|<>^%'`$").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

bool UpdateCatalog::Scan(const std::string& dir, std::string& error)
{
    m_files.clear();
    if (dir.empty())
        return true;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        error = "cannot read update folder " + dir + ": " + ec.message();
        return false;
    }
    for (const auto& entry : it) {
        if (!entry.is_regular_file(ec))
            continue;
        std::string name = entry.path().filename().string();
        if (!IsPublishableName(name)) {
            DiagLogf("update folder: %s not published (name not allowed)\n", name.c_str());
            continue;
        }
        auto digests = FileMd5AndSha256(entry.path().string());
        if (!digests) {
            DiagLogf("update folder: %s not published (unreadable)\n", name.c_str());
            continue;
        }
        m_files.push_back({name, entry.path().string(), digests->first, digests->second,
                           static_cast<uint64_t>(entry.file_size(ec))});
    }
    std::sort(m_files.begin(), m_files.end(), [](const UpdateFile& a, const UpdateFile& b) { return a.name < b.name; });
    return true;
}

const UpdateFile* UpdateCatalog::Find(const std::string& name) const
{
    for (const auto& f : m_files) {
        if (f.name == name)
            return &f;
    }
    return nullptr;
}

std::string UpdateCatalog::BuildList(const UpdateListInfo& info, const std::string& baseUrl) const
{
    const QDateTime published = info.publishedSecs != 0 ? QDateTime::fromSecsSinceEpoch(info.publishedSecs)
                                                        : QDateTime::currentDateTime();
    std::string date = info.date.empty() ? published.date().toString(Qt::ISODate).toStdString() : info.date;
    const std::string expires =
        !info.expires.empty()
            ? info.expires
            : published.toUTC().addDays(info.validDays).toString("yyyy-MM-ddTHH:mm:ssZ").toStdString();
    std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    doc += "<UpdateItems Check=\"" + XmlEscape(info.check) + "\" Version=\"" + XmlEscape(info.version) + "\" Date=\"" +
           XmlEscape(date) + "\" Level=\"" + std::to_string(info.level) + "\" Rate=\"" + std::to_string(info.rate) +
           "\" BusyStart=\"" + XmlEscape(info.busyStart) + "\" BusyEnd=\"" + XmlEscape(info.busyEnd) +
           "\" Expires=\"" + XmlEscape(expires) + "\" Serial=\"" + XmlEscape(info.serial) + "\">\n";
    for (const auto& f : m_files) {
        doc += "  <UpdateItem Name=\"" + XmlEscape(f.name) + "\" URL=\"" + XmlEscape(baseUrl + PercentEncode(f.name)) +
               "\" MD=\"" + f.md5 + "\" SHA256=\"" + f.sha256 + "\" Size=\"" + std::to_string(f.size) + "\"/>\n";
    }
    doc += "</UpdateItems>\n";
    return doc;
}

} // namespace qvdemo
