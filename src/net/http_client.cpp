/*
 * Sends HTTPS requests through libcurl and passes each reply to the caller's handlers as it
 * arrives. A send borrows a curl handle from a mutex-guarded idle list, sets its options afresh,
 * blocks until the transfer ends and then returns the handle. Meanwhile curl calls back with
 * header lines, body bytes and progress ticks; the callbacks note what happened in a Transfer on
 * the sender's stack, and the outcome is read from it and curl's result code. A share object with
 * its own mutexes gives concurrent handles one DNS cache and one set of TLS sessions. The bounded
 * read wraps a send and gathers the body in memory.
 */
#include "net/http_client.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <mutex>

namespace lumetra::net {

namespace {

constexpr long receive_buffer_bytes = 256L * 1024;
// With these values the first probe leaves after 30 seconds of silence and the following ones 10
// seconds apart.
constexpr long tcp_keepalive_idle_seconds = 30;
constexpr long tcp_keepalive_interval_seconds = 10;

std::string lower(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7F can hold.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The given name is compared as it stands with the lowered request names, so it must be lower
// case: "Accept" would match nothing.
bool has_header(const Request& request, std::string_view lower_name) {
    return std::ranges::any_of(request.headers, [&](const Header& h) { return lower(h.name) == lower_name; });
}

struct CurlSlist {
    curl_slist* list = nullptr;
    ~CurlSlist() { curl_slist_free_all(list); }
    bool append(const std::string& line) {
        // On failure curl returns null and leaves the old list intact, so the member is replaced
        // after the check and the destructor still frees the lines added before.
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (next == nullptr) {
            return false;
        }
        list = next;
        return true;
    }
};

// State of one transfer, shared with curl's callbacks.
struct Transfer {
    // Borrowed from the caller of send; it has to stay alive until the transfer ends.
    const Handlers* handlers = nullptr;
    CURL* handle = nullptr;
    ReplyHead head;
    // Set at the blank line closing a final head. It separates a body that broke off from a
    // request that got no reply.
    bool head_seen = false;
    // Set by a callback just before it makes curl abort. curl itself would report an ordinary
    // error, which send could not tell from a lost connection.
    bool stopped = false;
};

// curl passes one complete header line per call, including the status line and the blank line at
// the end. Any return value other than the given length aborts the transfer, which is how a stop
// from `on_head` takes effect.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t length = size * count;
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        // Each status line opens a new head. After a 103 reply followed by a 200, the headers of
        // the 103 are dropped here and `on_head` sees those of the 200.
        t->head.headers.clear();
        return length;
    }
    if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
        if (code < 200) {
            return length;  // an interim reply; the final head is still to come
        }
        t->head.status = static_cast<std::uint16_t>(code);
        t->head_seen = true;
        if (t->handlers->on_head && t->handlers->on_head(t->head) == Flow::stop) {
            t->stopped = true;
            return 0;
        }
        return length;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
            value.remove_suffix(1);
        }
        // "Content-Type: text/html\r\n" is stored as "content-type" and "text/html". Lowering the
        // name here is what lets ReplyHead::find compare exactly.
        t->head.headers.emplace_back(lower(line.substr(0, colon)), std::string(value));
    }
    return length;
}

// The chunk points into curl's own buffer and is valid during this call, so a handler that wants
// the bytes later must copy them.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (t->handlers->on_chunk && t->handlers->on_chunk(std::string_view(data, length)) == Flow::stop) {
        t->stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // Called without testing for an empty function: send installs this callback only when
    // `on_idle` is set.
    if (t->handlers->on_idle() == Flow::stop) {
        t->stopped = true;
        return 1;  // aborts the transfer
    }
    return 0;
}

// libcurl (7.88) opens its connections without close-on-exec: a program started while one is open (by the
// application, a library or the toolkit) would inherit the live TLS connection. Set at creation, not after,
// so no fork on another thread can come between.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

struct HttpClient::Impl {
    ClientOptions options;
    CURLSH* share = nullptr;
    // One mutex for each kind of shared data, indexed by curl's own enum value, so a thread in the
    // DNS cache does not hold up one in the TLS sessions.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
    std::vector<X509*> extra_anchors;
    // Handles are reused: each keeps curl's per-handle caches (the loaded trust store above all) warm,
    // while connections come from the shared pool.
    std::mutex idle_mutex;
    std::vector<CURL*> idle_handles;

    CURL* acquire() {
        {
            std::lock_guard lock(idle_mutex);
            if (!idle_handles.empty()) {
                // The handle released last is taken first, as its connections are the most likely
                // to be still open.
                CURL* handle = idle_handles.back();
                idle_handles.pop_back();
                // Clears the options, among them pointers to the previous sender's stack objects,
                // while curl keeps the handle's live connections and caches.
                curl_easy_reset(handle);
                return handle;
            }
        }
        return curl_easy_init();
    }
    void release(CURL* handle) {
        std::lock_guard lock(idle_mutex);
        idle_handles.push_back(handle);
    }

    ~Impl() {
        // Handles go before the share they are attached to, since curl refuses to free a share
        // still in use. The mutexes, being members, outlive this body and can still serve curl's
        // lock calls.
        for (CURL* handle : idle_handles) {
            curl_easy_cleanup(handle);
        }
        if (share != nullptr) {
            curl_share_cleanup(share);
        }
        for (X509* cert : extra_anchors) {
            X509_free(cert);
        }
    }

    // Shared and exclusive access both take the full mutex, so the access argument is ignored.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Impl*>(user)->share_locks.at(data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Impl*>(user)->share_locks.at(data).unlock();
    }

    // Adds the extra anchors after curl has loaded the platform store into the context.
    static CURLcode add_anchors(CURL*, void* ssl_ctx, void* user) {
        X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
        for (X509* cert : static_cast<Impl*>(user)->extra_anchors) {
            // The store takes its own reference, so the certificates stay owned by Impl and can be
            // added to one context after another.
            X509_STORE_add_cert(store, cert);  // a repeat of a known anchor is harmless
        }
        return CURLE_OK;
    }
};

Request& Request::header(std::string name, std::string value, Sensitivity sensitivity) {
    headers.push_back(Header{std::move(name), std::move(value), sensitivity});
    return *this;
}

// Returns the first match, so later repeats of a name such as "set-cookie" are reached through
// `headers`. The pointer lasts while `headers` is unchanged.
const std::string* ReplyHead::find(std::string_view lower_name) const {
    for (const auto& [name, value] : headers) {
        if (name == lower_name) {
            return &value;
        }
    }
    return nullptr;
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

Result<std::unique_ptr<HttpClient>> HttpClient::create(ClientOptions options) {
    // Runs once per process, on the first call; a failure is remembered and returned to every
    // later caller.
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK) {
        return fail("The HTTPS client could not be initialised.");
    }
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);

    if (!impl->options.extra_ca_file.empty()) {
        FILE* file = std::fopen(impl->options.extra_ca_file.c_str(), "r");
        if (file == nullptr) {
            return fail("The extra certificate authority file could not be read.");
        }
        while (X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr)) {
            impl->extra_anchors.push_back(cert);
        }
        std::fclose(file);
        if (impl->extra_anchors.empty()) {
            return fail("The extra certificate authority file holds no certificate.");
        }
    }

    impl->share = curl_share_init();
    if (impl->share == nullptr) {
        return fail("The HTTPS client could not be initialised.");
    }
    curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    // Impl lives on the heap, so this address stays the same when the unique_ptr moves into the
    // client.
    curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
    // Connections are not shared: libcurl does not support one connection pool across concurrent threads.
    // Each reused handle keeps its own connections instead.
    for (auto data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
        if (curl_share_setopt(impl->share, CURLSHOPT_SHARE, data) != CURLSHE_OK) {
            return fail("The HTTPS client could not be initialised.");
        }
    }
    return std::unique_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

Outcome HttpClient::send(const Request& request, const Handlers& handlers) const {
    CURL* h = impl_->acquire();
    if (h == nullptr) {
        return Outcome::no_reply;
    }
    struct Release {
        Impl* impl;
        CURL* handle;
        ~Release() { impl->release(handle); }
    } release{impl_.get(), h};
    CurlSlist header_list;
    bool built = true;
    for (const Header& header : request.headers) {
        // After one failed append the short circuit skips the rest, and no request with missing
        // headers is sent.
        built = built && header_list.append(header.name + ": " + header.value);
    }
    // curl's own defaults are removed: the request carries exactly the headers its caller chose.
    if (!has_header(request, "accept")) {
        built = built && header_list.append("Accept:");
    }
    // A name with nothing after the colon tells curl to leave that header out. Without this one
    // curl may announce a larger body with "Expect: 100-continue" and wait for an interim reply.
    built = built && header_list.append("Expect:");
    if (!request.body.empty() && !has_header(request, "content-type")) {
        built = built && header_list.append("Content-Type:");
    }
    if (!built) {
        return Outcome::no_reply;
    }

    Transfer transfer;
    transfer.handlers = &handlers;
    transfer.handle = h;
    const auto total = request.total_limit.value_or(impl_->options.total_limit);

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_SHARE, impl_->share);
    // Keeps curl from using signals for its timeouts, which would affect the whole process when
    // several threads send.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    // A peer that vanished without closing (suspend, a network change) is noticed by the kernel's probes.
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, tcp_keepalive_idle_seconds);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, tcp_keepalive_interval_seconds);
    if (request.idle_limit) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.idle_limit->count()));
    }
    // A 3xx reply therefore reaches the handlers like any other, with its location header.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(impl_->options.connect_limit.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, receive_buffer_bytes);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.list);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header_line);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    if (handlers.on_idle) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    }
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!impl_->extra_anchors.empty()) {
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &Impl::add_anchors);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, impl_.get());
    }
    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method != "POST") {
            // Replaces just the method word: a PUT or DELETE still travels through the POST
            // machinery below, with its body.
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        // The explicit size lets the body contain zero bytes. curl does not copy the data, so the
        // request must stay unchanged until the transfer ends.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }

    const CURLcode code = curl_easy_perform(h);
    // Tested before curl's code, because a stop also makes curl return an error.
    if (transfer.stopped) {
        return Outcome::stopped;
    }
    if (code == CURLE_OK && transfer.head_seen) {
        return Outcome::complete;
    }
    return transfer.head_seen ? Outcome::interrupted : Outcome::no_reply;
}

BoundedReply read_bounded(const HttpClient& client, const Request& request, std::size_t limit,
                          const std::function<Flow(const ReplyHead&)>& on_head) {
    BoundedReply reply;
    Handlers handlers;
    // The status is stored before the caller's function decides, so it is available even when that
    // function stops the transfer.
    handlers.on_head = [&](const ReplyHead& head) {
        reply.status = head.status;
        return on_head(head);
    };
    handlers.on_chunk = [&](std::string_view chunk) {
        // The body never grows past the limit, so the subtraction cannot wrap. With a limit of 10
        // and 8 bytes held, a chunk of 2 is kept; a chunk of 3 is dropped whole and ends the read.
        if (chunk.size() > limit - reply.body.size()) {
            reply.oversize = true;
            return Flow::stop;
        }
        reply.body.append(chunk);
        return Flow::proceed;
    };
    reply.outcome = client.send(request, handlers);
    return reply;
}

}  // namespace lumetra::net
