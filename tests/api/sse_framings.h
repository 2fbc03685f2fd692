// One stream of events written in every framing a server may use; each must read as the
// clean stream's events. Shared by the decoder's tests and the tests against the stand-in.
#pragma once

#include <string>
#include <vector>

#include "api/sse.h"

namespace reelmint::test {

// The body is the raw stream text as sent; the name goes into the failure messages.
struct Framing {
    std::string name;
    std::string body;
};

// The second event is named "message" because its framings carry no event line, which makes that
// the default name. The values must stay in step with the JSON texts in framings().
inline std::vector<SSEMessage> cleanEvents() {
    return {
        {"delta", Json{{"kind", "text"}, {"text", "Grüße — ✂️ cut"}}},
        {"message", Json{{"kind", "reasoning"}, {"text", "think"}}},
        {"result", Json{{"kind", "text"}, {"final_text", "done 🎬"}}},
    };
}

inline std::vector<Framing> framings() {
    // The first 15 characters are {"kind":"text", so substr(15) below starts at the "text" key.
    // The two data lines are joined by a newline between members, where JSON allows white space.
    const std::string delta = R"({"kind":"text","text":"Grüße — ✂️ cut"})";
    const std::string reasoning = R"({"kind":"reasoning","text":"think"})";
    const std::string result = R"({"kind":"text","final_text":"done 🎬"})";
    // Comment, id and retry lines yield no event of their own. In "event without data" a name
    // followed by a blank line still applies to the next data, and of two names in a row the last
    // one counts. Without a final blank line, the last event must come out when the stream
    // finishes. Names lose their surrounding spaces, and a leading byte-order mark must not become
    // part of the first field name.
    return {
        {"clean", "event: delta\ndata: " + delta + "\n\ndata: " + reasoning +
                      "\n\nevent: result\ndata: " + result + "\n\n"},
        {"crlf", "event: delta\r\ndata: " + delta + "\r\n\r\ndata: " + reasoning +
                     "\r\n\r\nevent: result\r\ndata: " + result + "\r\n\r\n"},
        {"comments", ": hello\n\nevent: delta\n: keep-alive\ndata: " + delta + "\n\n:\n\ndata: " +
                         reasoning + "\n\nevent: result\ndata: " + result + "\n\n: bye\n"},
        {"id and retry", "id: 1\nretry: 3000\nevent: delta\ndata: " + delta + "\n\nid: 2\ndata: " +
                             reasoning + "\n\nevent: result\nid: 3\ndata: " + result + "\n\n"},
        {"no final blank line", "event: delta\ndata: " + delta + "\n\ndata: " + reasoning +
                                    "\n\nevent: result\ndata: " + result},
        {"event without data", "event: delta\n\ndata: " + delta + "\n\ndata: " + reasoning +
                                   "\n\nevent: ignored\nevent: result\n\ndata: " + result + "\n\n"},
        {"data over two lines",
         "event: delta\ndata: {\"kind\":\"text\",\ndata: " + delta.substr(15) +
             "\n\ndata: " + reasoning + "\n\nevent: result\ndata: " + result + "\n\n"},
        {"no spaces and extra spaces", "event:delta\ndata:" + delta + "\n\ndata:   " + reasoning +
                                           "   \n\nevent:   result  \ndata: " + result + "\n\n"},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         "event: delta\ndata: " +
             delta + "\n\ndata: " + reasoning + "\n\nevent: result\ndata: " + result + "\n\n"},
    };
}

}  // namespace reelmint::test
