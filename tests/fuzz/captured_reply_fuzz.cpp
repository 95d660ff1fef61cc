// Any captured-reply body: a reply is accepted only when it names this execution exactly, and then answers
// with its own non-blank text within the limit and its truncation flag; each refusal is the reader's own
// message for the case it names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "broker/replies.h"
#include "common/json.h"
#include "common/text.h"

namespace {

constexpr std::string_view id = "0123456789abcdef";

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

const lumetra::Execution& execution() {
    static const lumetra::Execution value = [] {
        lumetra::Execution e;
        e.id = id;
        e.session_id = "s1";
        e.turn_id = "t1";
        e.account_id = "a1";
        e.status = "completed";
        return e;
    }();
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto captured = lumetra::captured_reply(body, id, execution());
    const auto document = lumetra::parse_json(body);
    if (!captured) {
        const std::string& message = captured.error().text;
        require(message == lumetra::invalid_captured_reply
                    ? !document
                    : document && (message == lumetra::reply_mismatch || message == lumetra::no_captured_reply));
        return 0;
    }
    require(document && lumetra::has_string(*document, "id", id) &&
            lumetra::has_string(*document, "sessionId", execution().session_id) &&
            lumetra::has_string(*document, "turnId", execution().turn_id) &&
            lumetra::has_string(*document, "accountId", *execution().account_id));
    const auto& text = captured->at("text");
    const auto& truncated = captured->at("truncated");
    require(captured->size() == 2 && text == document->at("text") && truncated == document->at("textTruncated"));
    require(truncated.is_boolean() && !lumetra::is_blank(text.get_ref<const std::string&>()) &&
            lumetra::scalar_count(text.get_ref<const std::string&>()) <= lumetra::reply_max_chars);
    return 0;
}
