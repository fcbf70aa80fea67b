#include "JSONInput.h"

namespace vesk::json_input {

nlohmann::json parse(std::string_view text) {
    using nlohmann::json;
    bool tooDeep = false;
    // The callback sees each array and object start with the number of containers around it;
    // declining one keeps its contents out of the document, so nothing deep is ever built.
    const json::parser_callback_t bound = [&tooDeep](int depth, json::parse_event_t event, json &) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth >= maximumDepth)
            tooDeep = true;
        return !tooDeep;
    };
    json parsed = json::parse(text.begin(), text.end(), bound, /*allow_exceptions=*/false);
    if (tooDeep) return json(json::value_t::discarded);
    return parsed;
}

} // namespace vesk::json_input
