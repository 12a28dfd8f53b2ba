// SPDX-License-Identifier: Apache-2.0
// The viewer's web server: the page, and the answers to its script.
//
// Every address starts with the token, 43 characters of 32 random bytes
// (getrandom), so only who has been given the address reads the documents
// (other users of the machine reach the loopback interface too).  Each
// request's token is compared in a time that does not depend on where it
// differs; a request without the right one gets 404 and nothing else.
//
//   /TOKEN/                          the page (index.html)
//   /TOKEN/app.js, app.css           its script and style sheet
//   /TOKEN/doc.css?hidden=0|1        the HTML output's style sheet
//   /TOKEN/api/docs                  the documents: number, name, size
//   /TOKEN/api/doc/I/info            the index's progress, or an error
//   /TOKEN/api/doc/I/window?at=P | from=P | before=P [&hidden=1]
//   /TOKEN/api/doc/I/find?q=TEXT&at=P&dir=next|prev [&start&skip&wrapped&hidden]
//
// Documents are named by their number in the list given on the command
// line, never by a path from a request: nothing else on the disk can be
// reached.  Every answer carries a content security policy that lets the
// page run its own script and nothing else (script-src 'self', no inline
// script), load nothing from elsewhere, and be framed by nobody; the
// document's text reaches the page only as the HTML renderer's escaped
// markup, inside JSON strings.
//
// Only a request whose Host names the server (the loopback addresses,
// localhost, the address listened on) is answered: 403 otherwise.
//
// Limits: GET only, no request body, a request line and each header line
// up to 8 KiB (the library's), all of a request up to 64 KiB (ours), up to
// kKeepAlive requests on one connection; a waiting room reads every
// connection until its request is whole (5 s from its first byte, 5 s of
// idleness between requests, 512 connections at most) and only then hands
// it to one of kThreads workers, so slow or idle clients hold no worker.
#ifndef SPT_VIEW_SERVER_H
#define SPT_VIEW_SERVER_H

#include <memory>
#include <string>
#include <vector>

#include "document.h"

namespace sv {

class Server {
public:
    Server(std::vector<std::unique_ptr<Document>> &documents, const Settings &settings);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Binds host:port (port 0: a free one).  False with *error.
    bool bind(const std::string &host, int port, std::string *error);
    // The page's address: http://HOST:PORT/TOKEN/
    std::string address() const;
    // Answers requests until stop().
    bool run();
    void stop();

    static constexpr size_t kKeepAlive = 100;
    static constexpr size_t kThreads = 16;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sv

#endif
