// ProtooMsg: the texts it parses and the records it writes.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <vector>

#include "network/model/protoo_msg.h"

namespace {

using nlohmann::json;

// Rows are filled by position, so a new field goes last or every row shifts. A refused text needs
// only the first three values, and a valid row that stops early is checked against the defaults
// below.
struct ParseCase {
    const char* name;
    std::string text;
    bool valid;
    // Expected record when valid.
    bool response = false;
    bool notification = false;
    int id = -1; // -1: the id drawn by the constructor stays
    bool ok = false;
    int errorCode = 0;
    std::string errorReason = {};
    std::string method = {};
    // JSON null, which is what a record without "data" must hold after parsing.
    json data = nullptr;
};

TEST(ProtooMsgParse, TextsAndTheRecordsTheyGive)
{
    // In the bracket row the JSON string holds 301 opening brackets, starts with an escaped quote
    // and ends with an escaped backslash. A depth count that misreads either escape loses track of
    // where the string ends. In the row with both flags the method "n" is expected to be dropped,
    // because the response form decides which members are read. The id 7.0 is refused although its
    // value is whole: the number must be written as an integer.
    const ParseCase cases[] = {
        {"ok response", R"({"response":true,"id":5,"ok":true,"data":{"x":[1,2]}})", true, true, false, 5, true, 0, "", "",
         json{{"x", {1, 2}}}},
        {"failed response", R"({"response":true,"id":7,"ok":false,"errorCode":403,"errorReason":"denied"})", true, true,
         false, 7, false, 403, "denied", "", nullptr},
        {"protoo-server's failure has no ok", R"({"response":true,"id":2,"errorCode":500,"errorReason":"boom"})", true,
         true, false, 2, false, 500, "boom", "", nullptr},
        {"response without data", R"({"response":true,"id":9,"ok":true})", true, true, false, 9, true, 0, "", "", nullptr},
        {"response method is not read", R"({"response":true,"id":3,"ok":true,"method":"m"})", true, true, false, 3, true,
         0, "", "", nullptr},
        {"notification", R"({"notification":true,"method":"peerTotal","data":{"n":3}})", true, false, true, -1, false, 0,
         "", "peerTotal", json{{"n", 3}}},
        {"notification with UTF-8", "{\"notification\":true,\"method\":\"m\",\"data\":\"\xe4\xbd\xa0\xe5\xa5\xbd\"}", true,
         false, true, -1, false, 0, "", "m", json("\xe4\xbd\xa0\xe5\xa5\xbd")},
        {"both flags: a response too", R"({"response":true,"notification":true,"id":4,"ok":true,"method":"n"})", true,
         true, true, 4, true, 0, "", "", nullptr},
        {"server request", R"({"request":true,"id":1,"method":"x"})", false},
        {"not JSON", "{not json", false},
        {"empty text", "", false},
        {"array", "[1,2]", false},
        {"response of the wrong type", R"({"response":"yes"})", false},
        {"id of the wrong type", R"({"response":true,"id":"7"})", false},
        {"ok of the wrong type", R"({"response":true,"id":7,"ok":1})", false},
        {"reason of the wrong type", R"({"response":true,"id":7,"errorReason":5})", false},
        {"method of the wrong type", R"({"notification":true,"method":5})", false},
        {"invalid UTF-8", "{\"notification\":true,\"method\":\"\xff\"}", false},
        {"brackets and escaped quotes in a string are text, however many",
         R"({"notification":true,"method":"m","data":"\"[)" + std::string(300, '[') + R"(\\"})", true, false, true, -1,
         false, 0, "", "m", json("\"[" + std::string(300, '[') + "\\")},
        {"flags false", R"({"response":false,"notification":false})", false},
        // Numbers the int fields cannot hold make the message invalid like any other bad member.
        {"id at the top of int", R"({"response":true,"id":2147483647,"ok":true})", true, true, false, 2147483647, true},
        {"negative error code at the bottom of int", R"({"response":true,"id":1,"errorCode":-2147483648})", true, true,
         false, 1, false, std::numeric_limits<int>::min()},
        {"id beyond int", R"({"response":true,"id":2147483648,"ok":true})", false},
        {"id beyond 64 bits", R"({"response":true,"id":11111111111111111111111111111117,"ok":false,"errorCode":403,"errorReason":"denied"})",
         false},
        {"id below int", R"({"response":true,"id":-2147483649,"ok":true})", false},
        {"fractional id", R"({"response":true,"id":7.5,"ok":true})", false},
        {"id written as a fraction", R"({"response":true,"id":7.0,"ok":true})", false},
        {"error code in exponent form", R"({"response":true,"id":7,"ok":false,"errorCode":1e30})", false},
        {"error code of 2^40", R"({"response":true,"id":7,"ok":false,"errorCode":1099511627776})", false},
        {"error code of the wrong type", R"({"response":true,"id":7,"ok":false,"errorCode":"403"})", false},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each row, so that no member set by an earlier text can satisfy a later
        // check.
        ProtooMsg msg;
        // Taken before parse(), which may overwrite it. The notification rows need it to show that
        // the id was left alone.
        const int drawnId = msg.id;
        // A mismatch here ends the whole test, so the rows after it are not run.
        ASSERT_EQ(msg.parse(c.text.data(), c.text.size()), c.valid);
        if (!c.valid) {
            // What a refused text leaves in the record is not checked, so nothing here promises
            // that it is unchanged.
            continue;
        }
        EXPECT_EQ(msg.response, c.response);
        EXPECT_EQ(msg.notification, c.notification);
        EXPECT_EQ(msg.id, c.id == -1 ? drawnId : c.id);
        EXPECT_EQ(msg.ok, c.ok);
        EXPECT_EQ(msg.errorCode, c.errorCode);
        EXPECT_EQ(msg.errorReason, c.errorReason);
        EXPECT_EQ(msg.method, c.method);
        // Compares JSON values, not text, so the order of object keys in the input has no effect.
        EXPECT_EQ(msg.data, c.data);
    }
}

// A notification whose data nests `levels` arrays (or objects, {"a":...}), so that the message
// nests levels + 1 containers.
const std::string kNestedHead = R"({"notification":true,"method":"deep","data":)";

// Two levels give data of [[7]], or {"a":{"a":7}} for objects. The last brace closes the object
// that kNestedHead leaves open. Loops build the text, so even 75,000 levels take no stack.
std::string nestedNotification(int levels, bool objects = false)
{
    std::string text = kNestedHead;
    for (int i = 0; i < levels; ++i) {
        text += objects ? "{\"a\":" : "[";
    }
    text += "7";
    for (int i = 0; i < levels; ++i) {
        text += objects ? "}" : "]";
    }
    return text + "}";
}

// Follows the first element down until it meets a scalar: [[7]] gives 2. An empty container must
// not occur on that path, since front() needs an element; the 7 in the innermost level ensures
// this. Walking by pointer avoids both recursion and copies.
int depthOf(const json& value)
{
    int depth = 0;
    for (const json* v = &value; v->is_structured(); v = &v->front()) {
        ++depth;
    }
    return depth;
}

TEST(ProtooMsgParse, NestingUpToTheLimitIsKeptAndBeyondItRefused)
{
    struct DepthCase {
        const char* name;
        int levels; // of data; the message nests one more
        bool objects;
        bool valid;
    };
    // The four boundary rows are derived from the limit and move with it: limit - 1 levels plus
    // the outer object make exactly limit containers, and one more level is refused. The 75,000
    // rows are fixed and expect a limit below that.
    const int limit = ProtooMsg::kMaxDepth;
    const DepthCase cases[] = {
        {"arrays at the limit", limit - 1, false, true},
        {"objects at the limit", limit - 1, true, true},
        {"arrays one beyond the limit", limit, false, false},
        {"objects one beyond the limit", limit, true, false},
        // About 150 KB: once crashed the client thread, parsed and copied recursively.
        {"arrays 75,000 levels deep", 75000, false, false},
        {"objects 75,000 levels deep", 75000, true, false},
    };
    for (const DepthCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = nestedNotification(c.levels, c.objects);
        ProtooMsg msg;
        ASSERT_EQ(msg.parse(text.data(), text.size()), c.valid);
        if (!c.valid) {
            continue;
        }
        EXPECT_EQ(depthOf(msg.data), c.levels);
        // What was accepted can be copied and written back.
        ProtooMsg copy = msg;
        // Cuts off the head and the one closing brace, leaving the data as it was written, such as
        // [[7]].
        const std::string dataText = text.substr(kNestedHead.size(), text.size() - kNestedHead.size() - 1);
        // The input has no spaces, so compact output must match it byte for byte.
        EXPECT_EQ(copy.dataToString(), dataText);
        // The keys come back sorted by name, so the whole message differs from the input, where
        // "notification" stood first.
        EXPECT_EQ(copy.notifyToString(), R"({"data":)" + dataText + R"(,"method":"deep","notification":true})");
    }
}

TEST(ProtooMsgParse, TextsUpToTheSizeLimitAreReadAndLongerOnesRefused)
{
    const std::string head = R"({"notification":true,"method":"m","data":")";
    const std::string tail = "\"}";
    // What remains for the string once the wrapping is counted. The sizes are unsigned, so the
    // limit must exceed head and tail together or this wraps round.
    const size_t fill = ProtooMsg::kMaxTextSize - head.size() - tail.size();
    const std::string atLimit = head + std::string(fill, 'x') + tail;
    // Valid JSON apart from its length, one byte over, so only the size can be the reason for
    // refusal.
    const std::string beyond = head + std::string(fill + 1, 'x') + tail;
    ASSERT_EQ(atLimit.size(), ProtooMsg::kMaxTextSize);
    ProtooMsg accepted;
    EXPECT_TRUE(accepted.parse(atLimit.data(), atLimit.size()));
    // The full length shows that the text was not cut short on the way in.
    EXPECT_EQ(accepted.data.get<std::string>().size(), fill);
    ProtooMsg refused;
    EXPECT_FALSE(refused.parse(beyond.data(), beyond.size()));
}

TEST(ProtooMsgText, RecordsAndTheirTextForms)
{
    struct TextCase {
        const char* name;
        std::string method;
        json data;
        std::string request;
        std::string notification;
        std::string dataText;
    };
    // In the last row the lone byte 0xff comes out as the three bytes ef bf bd, the UTF-8 form of
    // U+FFFD.
    const TextCase cases[] = {
        {"keys ordered by name", "join", json{{"b", 1}, {"a", 2}},
         R"({"data":{"a":2,"b":1},"id":42,"method":"join","request":true})",
         R"({"data":{"a":2,"b":1},"method":"join","notification":true})", R"({"a":2,"b":1})"},
        {"null data", "leave", nullptr, R"({"data":null,"id":42,"method":"leave","request":true})",
         R"({"data":null,"method":"leave","notification":true})", "null"},
        {"UTF-8 written as it is", "m", json{{"t", "\xe4\xbd\xa0"}},
         "{\"data\":{\"t\":\"\xe4\xbd\xa0\"},\"id\":42,\"method\":\"m\",\"request\":true}",
         "{\"data\":{\"t\":\"\xe4\xbd\xa0\"},\"method\":\"m\",\"notification\":true}", "{\"t\":\"\xe4\xbd\xa0\"}"},
        {"invalid UTF-8 is replaced, not thrown", "m", json("a\xff"),
         "{\"data\":\"a\xef\xbf\xbd\",\"id\":42,\"method\":\"m\",\"request\":true}",
         "{\"data\":\"a\xef\xbf\xbd\",\"method\":\"m\",\"notification\":true}", "\"a\xef\xbf\xbd\""},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProtooMsg msg;
        // Replaces the drawn id so that the request text is predictable. buildRequest() must leave
        // it as it is.
        msg.id = 42;
        msg.buildRequest(c.method, c.data);
        EXPECT_EQ(msg.reqToString(), c.request);
        // The same record written as a notification: the id is left out and the flag differs,
        // although it was built as a request.
        EXPECT_EQ(msg.notifyToString(), c.notification);
        EXPECT_EQ(msg.dataToString(), c.dataText);
    }
}

TEST(ProtooMsgText, NullDataKeepsWhatTheRecordHeld)
{
    ProtooMsg msg;
    msg.buildRequest("a", json{{"k", 1}});
    // Only the method changes. A reused record therefore still carries {"k":1} under "b", while
    // the "leave" row above gets null because its record is new.
    msg.buildRequest("b", nullptr);
    EXPECT_EQ(msg.method, "b");
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_EQ(msg.data, (json{{"k", 1}}));
}

TEST(ProtooMsgIds, DrawnFromOneToTenMillion)
{
    for (int i = 0; i < 1000; ++i) {
        int id = ProtooMsg::generateRandomNumber();
        ASSERT_GE(id, 1);
        ASSERT_LE(id, 10000000);
    }
}

// A generator whose state two processes share (an unseeded rand(), or one copied by a fork)
// draws the same ids in both; a cryptographic one does not.
TEST(ProtooMsgIds, AForkedProcessDrawsOtherIds)
{
    // One id could match by chance, about 1 in 10 million for even draws; eight in a row
    // practically cannot.
    constexpr int kCount = 8;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Drawn bytes the parent still holds (for a later id) must not be drawn by both.
    ProtooMsg::generateRandomNumber();
    // The child starts with a copy of the parent's memory, including any generator state kept
    // there.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        int ids[kCount];
        for (int& id : ids) {
            id = ProtooMsg::generateRandomNumber();
        }
        // These few bytes fit in the pipe's buffer, so the child can finish before the parent
        // reads.
        const bool written = write(fds[1], ids, sizeof ids) == static_cast<ssize_t>(sizeof ids);
        // _exit() ends the child at once. Returning instead would let it run on through the
        // remaining tests and report results a second time.
        _exit(written ? 0 : 1);
    }
    // With this end still open in the parent, read() would wait forever if the child died without
    // writing.
    close(fds[1]);
    int mine[kCount];
    for (int& id : mine) {
        id = ProtooMsg::generateRandomNumber();
    }
    // Zeros are never valid ids, so after a failed read the final comparison would pass by itself;
    // the size check on read() is what reports that case.
    int theirs[kCount] = {};
    // Not an ASSERT, so that after a failure the pipe is still closed and the child still waited
    // for.
    EXPECT_EQ(read(fds[0], theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Vectors compare the ids in order, whereas plain arrays would be compared by address.
    EXPECT_NE(std::vector<int>(mine, mine + kCount), std::vector<int>(theirs, theirs + kCount));
}

} // namespace
