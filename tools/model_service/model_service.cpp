/*
 * Answers HTTP requests in the shapes of three model APIs with replies scripted by a JSON
 * scenario. The server passes each request to handle, which serves the simple routes itself; for a
 * model call it records the body, checks the key and lets nextStep choose a step. That step holds
 * back, drops or fails the answer, or becomes text or one tool call, which messagesStream,
 * responsesStream and chatStream write as events. The place in the step list, the id counter and
 * the request log last from one request to the next, so the order of calls decides the answers.
 */
#include "tools/model_service/model_service.h"

#include <QDateTime>

namespace orvane::model_service {

namespace {

// Frames one server-sent event. A null event name leaves out the "event:" line, as the chat stream
// does, and the empty line at the end is what tells the client that the event is complete.
QByteArray sse(const char *event, const Json &data)
{
    QByteArray out;
    if (event)
        out += QByteArray("event: ") + event + "\n";
    out += "data: " + dumpCompact(data) + "\n\n";
    return out;
}

// Gives the arguments as JSON text. A string in the scenario is passed on unchanged, so a test can
// send text that is not valid JSON; any other value is serialised, and a missing or null one
// becomes "{}".
std::string toolArguments(const Json &call)
{
    const auto it = call.find("arguments");
    if (it == call.end() || it->is_null())
        return "{}";
    if (it->is_string())
        return it->get<std::string>();
    return it->dump();
}

std::string stepText(const Json &step) { return step.value("text", std::string()); }

// Returns a pointer into the step itself, so the step must outlive it. Null means that there is no
// tool call object and the step is answered as text.
const Json *toolCall(const Json &step)
{
    const auto it = step.find("tool_call");
    return it != step.end() && it->is_object() ? &*it : nullptr;
}

} // namespace

// Emits one content block, at index 0, between the message's start and stop events. The whole text
// or argument string goes out in a single delta.
QByteArray messagesStream(const Json &step, const QString &model, int id)
{
    QByteArray out;
    const Json usage{{"input_tokens", 10}, {"output_tokens", 1}};
    out += sse("message_start",
               Json{{"type", "message_start"},
                    {"message", Json{{"id", "msg_standin_" + std::to_string(id)},
                                     {"type", "message"},
                                     {"role", "assistant"},
                                     {"model", model.toStdString()},
                                     {"content", Json::array()},
                                     {"stop_reason", nullptr},
                                     {"stop_sequence", nullptr},
                                     {"usage", usage}}}});
    std::string stopReason = "end_turn";
    if (const Json *call = toolCall(step)) {
        // The block opens with an empty input, and the arguments follow as a string in the delta,
        // where the client has to join and parse them.
        out += sse("content_block_start",
                   Json{{"type", "content_block_start"},
                        {"index", 0},
                        {"content_block", Json{{"type", "tool_use"},
                                               {"id", "toolu_standin_" + std::to_string(id)},
                                               {"name", call->value("name", std::string())},
                                               {"input", Json::object()}}}});
        out += sse("content_block_delta",
                   Json{{"type", "content_block_delta"},
                        {"index", 0},
                        {"delta", Json{{"type", "input_json_delta"}, {"partial_json", toolArguments(*call)}}}});
        stopReason = "tool_use";
    } else {
        out += sse("content_block_start", Json{{"type", "content_block_start"},
                                               {"index", 0},
                                               {"content_block", Json{{"type", "text"}, {"text", ""}}}});
        out += sse("content_block_delta",
                   Json{{"type", "content_block_delta"},
                        {"index", 0},
                        {"delta", Json{{"type", "text_delta"}, {"text", stepText(step)}}}});
    }
    out += sse("content_block_stop", Json{{"type", "content_block_stop"}, {"index", 0}});
    // The stop reason was null in message_start and is given only here, once the block is closed.
    out += sse("message_delta", Json{{"type", "message_delta"},
                                     {"delta", Json{{"stop_reason", stopReason}, {"stop_sequence", nullptr}}},
                                     {"usage", Json{{"output_tokens", 1}}}});
    out += sse("message_stop", Json{{"type", "message_stop"}});
    return out;
}

// Builds the finished item first and then wraps the events around it, since the item is needed
// three times: when added, when done and in the completed response. Only a text reply has a delta
// event; a tool call carries its full arguments from the first of these on.
QByteArray responsesStream(const Json &step, const QString &model, int id)
{
    const std::string responseId = "resp_standin_" + std::to_string(id);
    Json item;
    QByteArray deltas;
    if (const Json *call = toolCall(step)) {
        item = Json{{"type", "function_call"},
                    {"id", "fc_standin_" + std::to_string(id)},
                    {"call_id", "call_standin_" + std::to_string(id)},
                    {"name", call->value("name", std::string())},
                    {"arguments", toolArguments(*call)},
                    {"status", "completed"}};
        // Copied only when the scenario sets it, so that other calls have no such member rather
        // than a null one.
        if (call->contains("namespace"))
            item["namespace"] = (*call)["namespace"];
    } else {
        const std::string itemId = "msg_standin_" + std::to_string(id);
        item = Json{{"type", "message"},
                    {"id", itemId},
                    {"role", "assistant"},
                    {"status", "completed"},
                    {"content", Json::array({Json{{"type", "output_text"}, {"text", stepText(step)}, {"annotations", Json::array()}}})}};
        deltas += sse("response.output_text.delta", Json{{"type", "response.output_text.delta"},
                                                         {"item_id", itemId},
                                                         {"output_index", 0},
                                                         {"content_index", 0},
                                                         {"delta", stepText(step)}});
    }
    // This object is sent twice: now, in progress and with no output, and again at the end after
    // its status, output and usage have been filled in.
    Json response{{"id", responseId},      {"object", "response"}, {"created_at", 0},
                  {"status", "in_progress"}, {"model", model.toStdString()}, {"output", Json::array()}};
    QByteArray out;
    out += sse("response.created", Json{{"type", "response.created"}, {"response", response}});
    // Works on a copy, because the full item is still needed below. A message is announced with
    // empty content, so its text first reaches the client through the delta.
    Json added = item;
    if (added["type"] == "message")
        added["content"] = Json::array();
    out += sse("response.output_item.added",
               Json{{"type", "response.output_item.added"}, {"output_index", 0}, {"item", added}});
    out += deltas;
    out += sse("response.output_item.done", Json{{"type", "response.output_item.done"}, {"output_index", 0}, {"item", item}});
    response["status"] = "completed";
    response["output"] = Json::array({item});
    response["usage"] = Json{{"input_tokens", 10},
                             {"input_tokens_details", Json{{"cached_tokens", 0}}},
                             {"output_tokens", 1},
                             {"output_tokens_details", Json{{"reasoning_tokens", 0}}},
                             {"total_tokens", 11}};
    out += sse("response.completed", Json{{"type", "response.completed"}, {"response", response}});
    return out;
}

// Sends unnamed chunks that share one id: the role, then the whole text or tool call, then an
// empty delta with the finish reason and the usage.
QByteArray chatStream(const Json &step, const QString &model, int id)
{
    const std::string chunkId = "chatcmpl-standin-" + std::to_string(id);
    // The finish reason is null in every chunk but the last, so callers pass nullptr until then.
    auto chunk = [&](Json delta, Json finish) {
        return Json{{"id", chunkId},
                    {"object", "chat.completion.chunk"},
                    {"created", 0},
                    {"model", model.toStdString()},
                    {"choices", Json::array({Json{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", std::move(finish)}}})}};
    };
    QByteArray out;
    out += sse(nullptr, chunk(Json{{"role", "assistant"}, {"content", ""}}, nullptr));
    std::string finish = "stop";
    if (const Json *call = toolCall(step)) {
        out += sse(nullptr, chunk(Json{{"tool_calls", Json::array({Json{{"index", 0},
                                                                        {"id", "call_standin_" + std::to_string(id)},
                                                                        {"type", "function"},
                                                                        {"function", Json{{"name", call->value("name", std::string())},
                                                                                          {"arguments", toolArguments(*call)}}}}})}},
                                  nullptr));
        finish = "tool_calls";
    } else {
        out += sse(nullptr, chunk(Json{{"content", stepText(step)}}, nullptr));
    }
    Json last = chunk(Json::object(), finish);
    last["usage"] = Json{{"prompt_tokens", 10}, {"completion_tokens", 1}, {"total_tokens", 11}};
    out += sse(nullptr, last);
    // Written by hand because the end marker is not JSON, while sse would serialise it as a quoted
    // string.
    out += "data: [DONE]\n\n";
    return out;
}

// A scenario that is not an object is replaced by an empty one, so that later lookups by name have
// an object to work on. The server comes last, when the state its callback reads is ready.
ModelService::ModelService(Json scenario, QObject *parent) : QObject(parent), m_scenario(std::move(scenario))
{
    if (!m_scenario.is_object())
        m_scenario = Json::object();
    // One entry per step. The size is also the bound that nextStep checks, so without a "steps"
    // array it stays 0 and no step is looked up.
    if (m_scenario.contains("steps") && m_scenario["steps"].is_array())
        m_used.assign(m_scenario["steps"].size(), false);
    m_server = std::make_unique<tracker::HttpServer>(
        [this](const tracker::HttpRequest &request, tracker::HttpResponder responder) { handle(request, std::move(responder)); },
        this);
}

bool ModelService::listen(quint16 port) { return m_server->listen(port); }
quint16 ModelService::port() const { return m_server->port(); }
QString ModelService::errorString() const { return m_server->errorString(); }

// With no string "key" in the scenario every request passes. Otherwise either header will do: for
// the key "k1", x-api-key must be "k1" or authorization "Bearer k1", compared exactly.
bool ModelService::authorised(const tracker::HttpRequest &request) const
{
    const auto key = m_scenario.find("key");
    if (key == m_scenario.end() || !key->is_string())
        return true;
    const QByteArray expected = QByteArray::fromStdString(key->get<std::string>());
    return request.header("x-api-key") == expected || request.header("authorization") == "Bearer " + expected;
}

// Tries the title, the next step in line, the scenario's default and finally a plain "OK", so
// there is an answer even when the steps have run out.
Json ModelService::nextStep(const Json &body, const QByteArray &rawBody)
{
    const auto tools = body.find("tools");
    const bool offersTools = tools != body.end() && tools->is_array() && !tools->empty();
    // A request that offers no tools gets the title and uses up no step, so such side requests do
    // not shift the script. Without a "title" it takes a step like any other.
    if (!offersTools && m_scenario.contains("title"))
        return Json{{"text", m_scenario["title"]}};
    if (m_next < m_used.size()) {
        const Json &step = m_scenario["steps"][m_next];
        const auto match = step.find("match");
        // The match is sought in the raw bytes, so JSON escapes count as they were sent. If it
        // fails, m_next stays and later steps are not tried: with steps A (match "x") and B, a
        // request without "x" gets the default, and A is still next.
        if (match == step.end() || !match->is_string() || rawBody.contains(QByteArray::fromStdString(match->get<std::string>()))) {
            m_used[m_next] = true;
            ++m_next;
            return step;
        }
    }
    if (m_scenario.contains("default"))
        return m_scenario["default"];
    return Json{{"text", "OK"}};
}

// The order of the checks matters. The routes down to the 404 are answered before the log and the
// key check, so they need no key, leave no record and use no step.
void ModelService::handle(const tracker::HttpRequest &request, tracker::HttpResponder responder)
{
    const QString path = request.path;
    // Lets a test read back, in order of arrival, the model calls recorded so far.
    if (request.method == "GET" && (path == QStringLiteral("/_control/requests"))) {
        responder.respond(200, dumpCompact(m_requests));
        return;
    }
    if (request.method == "GET" && (path == QStringLiteral("/v1/models") || path == QStringLiteral("/models"))) {
        Json data = Json::array();
        if (m_scenario.contains("models") && m_scenario["models"].is_array())
            for (const Json &model : m_scenario["models"])
                data.push_back(model.is_string() ? Json{{"id", model}, {"object", "model"}, {"created", 0}, {"owned_by", "standin"}} : model);
        responder.respond(200, dumpCompact(Json{{"object", "list"}, {"data", data}}));
        return;
    }
    if (request.method == "POST" && path == QStringLiteral("/v1/messages/count_tokens")) {
        // The same 10 that the replies report as their input tokens.
        responder.respond(200, R"({"input_tokens":10})");
        return;
    }
    const bool messages = path == QStringLiteral("/v1/messages");
    const bool responses = path == QStringLiteral("/v1/responses") || path == QStringLiteral("/responses");
    const bool chat = path == QStringLiteral("/v1/chat/completions") || path == QStringLiteral("/chat/completions");
    if (request.method != "POST" || !(messages || responses || chat)) {
        // Any other GET or HEAD gets an empty object, even on a model path. The 404 is left for
        // the remaining methods and for a POST to an unknown path.
        if (request.method == "GET" || request.method == "HEAD") {
            responder.respond(200, "{}");
            return;
        }
        responder.respond(404, R"({"error":{"message":"not found","type":"not_found"}})");
        return;
    }

    // The final false turns parse exceptions off, so a malformed body comes back as a discarded
    // value and is replaced by an empty object.
    Json body = Json::parse(request.body.constData(), request.body.constData() + request.body.size(), nullptr, false);
    if (body.is_discarded())
        body = Json::object();
    // Recorded before the key check, so refused calls are listed too. A malformed body is listed
    // as {}.
    m_requests.push_back(Json{{"path", path.toStdString()}, {"body", body}});
    if (!authorised(request)) {
        responder.respond(401, messages ? R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})"
                                        : R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error","code":"invalid_api_key"}})");
        return;
    }

    // The step is used up here, whatever it then asks for: silence, a drop or an error status
    // moves the script on just as a reply does.
    const Json step = nextStep(body, request.body);
    if (step.value("silence", false)) {
        // Nothing is sent; the responder is put aside in m_silent, and the client is left waiting.
        m_silent.push_back(responder);
        return;
    }
    if (step.value("drop", false)) {
        responder.drop();
        return;
    }
    if (step.contains("status")) {
        const int status = step["status"].get<int>();
        const std::string message = step.value("message", std::string("error"));
        // Outside the Messages shape the one message also serves as type and code, so a scenario
        // with "message": "overloaded" sets all three.
        const Json error = messages ? Json{{"type", "error"}, {"error", Json{{"type", "api_error"}, {"message", message}}}}
                                    : Json{{"error", Json{{"message", message}, {"type", message}, {"param", nullptr}, {"code", message}}}};
        responder.respond(status, dumpCompact(error));
        return;
    }
    const QString model = QString::fromStdString(body.value("model", std::string("standin-model")));
    // Counted only for calls that get a reply, so silent, dropped and failed ones leave no gap:
    // the first reply is always number 1, as in msg_standin_1.
    const int id = ++m_counter;
    const bool stream = body.value("stream", false);
    if (!stream) {
        // The whole message at once.
        if (messages) {
            Json content = Json::array();
            // Here the input is a JSON value and not a string as in the stream, so the argument
            // text is parsed back.
            if (const Json *call = toolCall(step))
                content.push_back(Json{{"type", "tool_use"}, {"id", "toolu_standin_" + std::to_string(id)},
                                       {"name", call->value("name", std::string())},
                                       {"input", Json::parse(toolArguments(*call), nullptr, false)}});
            else
                content.push_back(Json{{"type", "text"}, {"text", stepText(step)}});
            responder.respond(200, dumpCompact(Json{{"id", "msg_standin_" + std::to_string(id)}, {"type", "message"},
                                                    {"role", "assistant"}, {"model", model.toStdString()},
                                                    {"content", content}, {"stop_reason", toolCall(step) ? "tool_use" : "end_turn"},
                                                    {"stop_sequence", nullptr},
                                                    {"usage", Json{{"input_tokens", 10}, {"output_tokens", 1}}}}));
            return;
        }
        if (chat) {
            Json message{{"role", "assistant"}, {"content", stepText(step)}};
            responder.respond(200, dumpCompact(Json{{"id", "chatcmpl-standin-" + std::to_string(id)}, {"object", "chat.completion"},
                                                    {"created", 0}, {"model", model.toStdString()},
                                                    {"choices", Json::array({Json{{"index", 0}, {"message", message}, {"finish_reason", "stop"}}})},
                                                    {"usage", Json{{"prompt_tokens", 10}, {"completion_tokens", 1}, {"total_tokens", 11}}}}));
            return;
        }
    }
    // The route check above lets through only these three kinds, so what is neither messages nor
    // responses is chat. All the events are built first and go out as one body.
    const QByteArray events = messages ? messagesStream(step, model, id)
                              : responses ? responsesStream(step, model, id)
                                          : chatStream(step, model, id);
    responder.respond(200, events, "text/event-stream");
}

} // namespace orvane::model_service
