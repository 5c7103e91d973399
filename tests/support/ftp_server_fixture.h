#pragma once

#include <cstdint>
#include <memory>
#include <string>

class QProcess;

// A real FTP server (Debian's python3-pyftpdlib, tests/support/ftp_server.py) as a child
// process on an ephemeral loopback port, serving a folder. It ends with the object, and on its
// own when the test process dies (its standard input closes).
//
//     FtpServer ftp(dir.path(), FtpServer::Options::NoRest());
//     ASSERT_TRUE(ftp.Start()) << ftp.Error();
//     std::string url = ftp.Url("file.bin");
class FtpServer {
public:
    struct Options {
        bool rest = true;     // false: REST is answered 502
        std::string user;     // an account with write access (anonymous users only read)
        std::string password;
        // Replies carry terminal escape sequences, and a hostile HTTP server runs beside it
        // (see ftp_server.py for its paths).
        bool hostile = false;

        static Options NoRest()
        {
            Options o;
            o.rest = false;
            return o;
        }
        static Options Hostile()
        {
            Options o;
            o.hostile = true;
            return o;
        }
        static Options Account(std::string user, std::string password)
        {
            Options o;
            o.user = std::move(user);
            o.password = std::move(password);
            return o;
        }
    };

    explicit FtpServer(std::string root);
    FtpServer(std::string root, Options options);
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    bool Start(int timeoutMs = 20000);
    void Stop();

    uint16_t Port() const { return m_port; }
    // "ftp://127.0.0.1:PORT/" + path
    std::string Url(const std::string& path) const;
    // The hostile HTTP server: "http://127.0.0.1:PORT/" + path.
    std::string HttpUrl(const std::string& path) const;
    const std::string& Error() const { return m_error; }

private:
    std::string m_root;
    Options m_options;
    std::unique_ptr<QProcess> m_process;
    uint16_t m_port = 0;
    uint16_t m_httpPort = 0;
    std::string m_error;
};
