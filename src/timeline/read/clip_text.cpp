/*
 * Takes a caption's words from the clip's fields: a string or list in `content` settles the answer
 * even when it yields nothing, and `text` is consulted only otherwise.
 */
#include "timeline/read/clip_text.h"

namespace reelmint {

std::string clipText(const Clip& clip) {
    if (const Json* content = clip.find("content"); content != nullptr) {
        if (content->is_string()) return content->get<std::string>();
        if (content->is_array()) {
            std::string words;
            bool first = true;
            for (const Json& run : *content) {
                if (!run.is_object()) continue;
                const auto text = run.find("text");
                if (text == run.end() || !text->is_string()) continue;
                // Tested by flag, not by `words` being empty, so runs "" and "a" give " a".
                if (!first) words += ' ';
                words += text->get_ref<const std::string&>();
                first = false;
            }
            return words;
        }
    }
    if (const Json* text = clip.find("text"); text != nullptr && text->is_string())
        return text->get<std::string>();
    return {};
}

}  // namespace reelmint
