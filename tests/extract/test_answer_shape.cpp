// Answers decoded by the answer schema: what the shape lets through, the text it fixes, and the
// runtime writing that text in the step of the token before it while the answer stays the one a
// plain decoder, a token a step, gives.
#include "core/errors.h"
#include "extract/answer_shape.h"
#include "extract/llama_runtime.h"
#include "extract/prompt.h"
#include "platform/config.h"
#include "varying_model.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <deque>
#include <limits>
#include <llama.h>
#include <memory>

using namespace morvell;

namespace {

// Checks AnswerShape, built from a JSON schema, and AnswerCursor, which walks an answer as pieces
// of text come in. fromSchema throws Failure for schemas it cannot follow. feed takes or refuses a
// piece, complete tells whether the answer is whole, fixedText gives the bytes that must come
// next, and closing gives how many bytes to drop and what text to add for the shortest whole
// answer. The row tables sit in free functions because of moc. The last test runs LlamaRuntime
// with the fixed text written and then one token a step, plus a plain llama.cpp loop, and requires
// the same answer from all three.
std::shared_ptr<const AnswerShape> shapeOf(const char *schema)
{
    return std::make_shared<const AnswerShape>(AnswerShape::fromSchema(QByteArray(schema)));
}

// Every key a string or null: the varying model then writes strings whatever it decides first.
const char *const kStringsOnly =
    R"({"type": "object", "additionalProperties": false, "required": ["description", "assignee", "due_date"], )"
    R"("properties": {"description": {"type": ["string", "null"], "maxLength": 60}, )"
    R"("assignee": {"type": ["string", "null"], "maxLength": 12}, "due_date": {"type": "string", "maxLength": 5}}})";

// Feeds `pieces` one after another; the number taken before the first refusal.
int fed(AnswerCursor &cursor, const QList<QByteArray> &pieces)
{
    // Stops at the first refused piece without trying later ones, so the count is the length of
    // the accepted prefix: `{"is_task":true` with no space gives 0.
    int taken = 0;
    for (const QByteArray &piece : pieces) {
        if (!cursor.feed(piece.toStdString()))
            break;
        ++taken;
    }
    return taken;
}

QByteArray falseAnswer()
{
    // The whole answer once is_task is false: every other key null, separated by ", " and ": " as
    // the shape requires.
    return R"({"is_task": false, "description": null, "project_name": null, "assignee": null, "assigner": null, )"
           R"("due_date": null})";
}

// One deleter type for all three unique_ptr kinds; overloading picks the matching llama.cpp free
// function for each pointer type.
struct LlamaDeleter {
    void operator()(llama_model *m) const { llama_model_free(m); }
    void operator()(llama_context *c) const { llama_free(c); }
    void operator()(llama_sampler *s) const { llama_sampler_free(s); }
};

// A negative length from llama_token_to_piece is turned into an empty string; feed refuses empty
// text, as the "empty text is no step" row shows.
std::string pieceOf(const llama_vocab *vocab, llama_token token)
{
    char piece[256];
    const int n = llama_token_to_piece(vocab, token, piece, sizeof piece, 0, false);
    return std::string(piece, size_t(std::max(0, n)));
}

// Constrained decoding in the plainest loop, without the shortcut: the prompt in one batch, then
// one token a step, the fixed text too; llama.cpp's own penalty sampler, the tokens the shape
// refuses ruled out, then the first highest.
QString plainConstrainedAnswer(const QString &modelPath, const CompletionRequest &request)
{
    // CPU only, with the runtime's context size, batch size and thread count, and flash attention
    // off to match the override in initTestCase.
    llama_model_params mp = llama_model_default_params();
    mp.n_gpu_layers = 0;
    std::unique_ptr<llama_model, LlamaDeleter> model(
        llama_model_load_from_file(QFile::encodeName(modelPath).constData(), mp));
    llama_context_params cp = llama_context_default_params();
    cp.n_ctx = cp.n_batch = LlamaRuntime::kContextSize;
    cp.n_threads = cp.n_threads_batch = LlamaRuntime::threadCount();
    cp.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_DISABLED;
    std::unique_ptr<llama_context, LlamaDeleter> ctx(llama_init_from_model(model.get(), cp));
    const llama_vocab *vocab = llama_model_get_vocab(model.get());
    const int vocabSize = llama_vocab_n_tokens(vocab);

    std::vector<llama_token> prompt = promptTokens(vocab, request);
    // The penalty sampler is given the prompt's tokens first, so its window of the last
    // kPenaltyLastN tokens starts with the end of the prompt; the two 0.0f arguments leave the
    // other penalties off.
    std::unique_ptr<llama_sampler, LlamaDeleter> penalties(
        llama_sampler_init_penalties(vocabSize, LlamaRuntime::kPenaltyLastN, LlamaRuntime::kRepeatPenalty, 0.0f, 0.0f));
    for (llama_token t : prompt)
        llama_sampler_accept(penalties.get(), t);
    // The whole prompt is decoded in one batch; the logits read next belong to its last position.
    llama_decode(ctx.get(), llama_batch_get_one(prompt.data(), int(prompt.size())));

    AnswerCursor cursor(request.shape);
    std::string answer;
    std::deque<llama_token> fixedTokens;
    int determined = 0;
    // Fixed text goes to the cursor and the answer at once, while its tokens are queued and
    // decoded one per loop step, each counting toward determined.
    auto queueFixedText = [&] {
        const std::string fixed = cursor.fixedText();
        if (fixed.empty())
            return;
        cursor.feed(fixed);
        answer += fixed;
        const std::vector<llama_token> tokens = tokenize(vocab, fixed, false);
        fixedTokens.insert(fixedTokens.end(), tokens.begin(), tokens.end());
        determined += int(tokens.size());
    };
    // Drops the incomplete tail the cursor names, such as the first two bytes of a three-byte
    // character, and appends the shortest ending that makes the answer whole.
    auto close = [&] {
        const auto [drop, text] = cursor.closing();
        answer.resize(answer.size() - drop);
        answer += text;
    };
    // Even before any token is sampled, the shape fixes the opening `{"is_task":`.
    queueFixedText();
    for (;;) {
        llama_token next;
        // Queued fixed tokens skip sampling; they still go through the penalties and the decode at
        // the end of the step.
        if (!fixedTokens.empty()) {
            next = fixedTokens.front();
            fixedTokens.pop_front();
        } else {
            if (cursor.complete())
                break;
            const float *logits = llama_get_logits_ith(ctx.get(), -1);
            std::vector<llama_token_data> candidates;
            // Every token in the vocabulary, with its raw logit, becomes a candidate.
            for (int t = 0; t < vocabSize; ++t)
                candidates.push_back({t, logits[t], 0.0f});
            llama_token_data_array array{candidates.data(), candidates.size(), -1, false};
            // The array points into candidates' storage, so the penalised logits are what the loop
            // below compares.
            llama_sampler_apply(penalties.get(), &array);
            next = LLAMA_TOKEN_NULL;
            float best = -std::numeric_limits<float>::infinity();
            // Strict > keeps the earlier candidate on a tie. A token counts only if the cursor
            // would accept its text next.
            for (const llama_token_data &c : candidates) {
                if (c.logit > best && cursor.accepts(pieceOf(vocab, c.id))) {
                    best = c.logit;
                    next = c.id;
                }
            }
            // No token fits the shape, so the answer is closed where it stands.
            if (next == LLAMA_TOKEN_NULL) {
                close();
                break;
            }
            cursor.feed(pieceOf(vocab, next));
            answer += pieceOf(vocab, next);
            ++determined;
            queueFixedText();
            // If the fixed text completed the answer, its queued tokens are dropped rather than
            // decoded, since their text is already in the answer.
            if (cursor.complete())
                fixedTokens.clear(); // the answer is whole; nothing more to read
            else if (determined >= LlamaRuntime::kMaxNewTokens) {
                close();
                break;
            }
        }
        // Every token, sampled or fixed, enters the penalty history and is decoded, so the next
        // logits follow it.
        llama_sampler_accept(penalties.get(), next);
        if (llama_decode(ctx.get(), llama_batch_get_one(&next, 1)) != 0)
            qFatal("decode failed");
    }
    return QString::fromStdString(answer);
}

// The answer holds the keys the shape names, in its order, each a string within its cap or null.
void verifyFollowsShape(const QString &answer, const QStringList &keys, const QList<int> &caps)
{
    // The key count must match, and each `"key":` must appear at or after the previous one, so
    // keys come in the shape's order; a missing key gives -1 and fails. Lengths are counted in
    // code points through toUcs4, and a cap of 0 skips the value check, as for is_task.
    const QJsonDocument doc = QJsonDocument::fromJson(answer.toUtf8());
    QVERIFY2(doc.isObject(), qPrintable(answer));
    QCOMPARE(doc.object().keys().size(), keys.size());
    int at = 0;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const int next = int(answer.indexOf(QLatin1Char('"') + keys[i] + QStringLiteral("\":"), at));
        QVERIFY2(next >= at, qPrintable(answer));
        at = next;
        const QJsonValue value = doc.object().value(keys[i]);
        if (caps[i] > 0) {
            QVERIFY2(value.isNull() || (value.isString() && value.toString().toUcs4().size() <= caps[i]),
                     qPrintable(answer));
        }
    }
}

// The tables are out here: moc does not read raw strings, and their braces would confuse it.

void refusesSchemasItCannotFollowRows()
{
    // Each row breaks one condition the shape needs: valid JSON, no extra keys, every key
    // required, a cap on every string, no numbers, and keys that are plain names.
    QTest::addColumn<QByteArray>("schema");
    QTest::newRow("not JSON") << QByteArray("{");
    QTest::newRow("other keys allowed") << QByteArray(
        R"({"type":"object","properties":{"a":{"type":"boolean"}},"required":["a"]})");
    QTest::newRow("a key not required") << QByteArray(
        R"({"type":"object","additionalProperties":false,"properties":{"a":{"type":"boolean"},)"
        R"("b":{"type":"null"}},"required":["a"]})");
    QTest::newRow("a string without a cap")
        << QByteArray(R"({"type":"object","additionalProperties":false,"properties":{"a":{"type":"string"}},)"
                      R"("required":["a"]})");
    QTest::newRow("a number") << QByteArray(
        R"({"type":"object","additionalProperties":false,"properties":{"a":{"type":"number"}},)"
        R"("required":["a"]})");
    QTest::newRow("a key that is no plain name")
        << QByteArray(R"({"type":"object","additionalProperties":false,"properties":{"a b":{"type":"null"}},)"
                      R"("required":["a b"]})");
}

void takesWhatTheShapeAllowsRows()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<int>("taken");
    QTest::addColumn<bool>("complete");

    // A whole valid answer with the keys in the shape's order.
    const QByteArray task = R"({"is_task": true, "description": "Send the slides", "project_name": null, )"
                            R"("assignee": "Bo", "assigner": "Ann", "due_date": "Friday"})";
    QTest::newRow("a task in one piece") << QList<QByteArray>{task} << 1 << true;
    QTest::newRow("no task in one piece") << QList<QByteArray>{falseAnswer()} << 1 << true;
    // Fed a byte at a time, every byte is taken, so the count equals the answer's length.
    QTest::newRow("a task a byte at a time") << [&] {
        QList<QByteArray> bytes;
        for (char c : task)
            bytes << QByteArray(1, c);
        return bytes;
    }() << int(task.size()) << true;
    // After false, description can only be null, so the string piece is refused.
    QTest::newRow("no task, then a description")
        << QList<QByteArray>{R"({"is_task": false, "description": )", R"("x")"} << 1 << false;
    QTest::newRow("no space after the colon") << QList<QByteArray>{R"({"is_task":true)"} << 0 << false;
    QTest::newRow("keys in another order") << QList<QByteArray>{R"({"is_task": true, )", R"("assignee")"} << 1 << false;
    // Once the answer is whole, nothing more is taken, not even a space, and it stays complete.
    QTest::newRow("anything after the end") << QList<QByteArray>{falseAnswer(), " "} << 1 << true;
    QTest::newRow("empty text is no step") << QList<QByteArray>{""} << 0 << false;

    const QByteArray open = R"({"is_task": true, "description": ")";
    // Description is capped at 200 characters: a quote after 200 is taken, and a 201st "a" is
    // refused. A three-byte character split over two pieces counts as one, so 199 plus it still
    // reaches the cap exactly.
    QTest::newRow("200 characters") << QList<QByteArray>{open, QByteArray(200, 'a'), "\""} << 3 << false;
    QTest::newRow("201 characters") << QList<QByteArray>{open, QByteArray(200, 'a'), "a"} << 2 << false;
    QTest::newRow("a character of three bytes counts once")
        << QList<QByteArray>{open, QByteArray(199, 'a'), "\xE2\x82", "\xAC", "\""} << 5 << false;
    QTest::newRow("a line feed") << QList<QByteArray>{open, "a\nb"} << 1 << false;
    QTest::newRow("an escaped line feed, split") << QList<QByteArray>{open, "a\\", "n\""} << 3 << false;
    QTest::newRow("a \\u escape") << QList<QByteArray>{open, "\\u0041"} << 1 << false;
    QTest::newRow("a lone continuation byte") << QList<QByteArray>{open, "\x80"} << 1 << false;
    QTest::newRow("an overlong form") << QList<QByteArray>{open, "\xC0\x80"} << 1 << false;
    QTest::newRow("a surrogate") << QList<QByteArray>{open, "\xED\xA0\x80"} << 1 << false;
    QTest::newRow("closed inside a character") << QList<QByteArray>{open, "\xE2\x82\""} << 1 << false;
}

void fixesTextAndClosesShortRows()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QByteArray>("fixed");
    QTest::addColumn<QByteArray>("closed");

    // Each row gives the prefix fed, the text then fixed, and the answer after closing. From the
    // start, the shortest close chooses true with every other key null.
    QTest::newRow("nothing yet: up to the first choice")
        << QList<QByteArray>{} << QByteArray(R"({"is_task":)")
        << QByteArray(R"({"is_task": true, "description": null, "project_name": null, "assignee": null, )"
                      R"("assigner": null, "due_date": null})");
    QTest::newRow("no task: all the rest") << QList<QByteArray>{R"({"is_task": false)"}
                                           << falseAnswer().mid(int(qstrlen(R"({"is_task": false)"))) << falseAnswer();
    QTest::newRow("half of false: the rest of the branch")
        << QList<QByteArray>{R"({"is_task": f)"} << falseAnswer().mid(int(qstrlen(R"({"is_task": f)")))
        << falseAnswer();
    QTest::newRow("a task: up to the next value")
        << QList<QByteArray>{R"({"is_task": true)"} << QByteArray(R"(, "description":)")
        << QByteArray(R"({"is_task": true, "description": null, "project_name": null, "assignee": null, )"
                      R"("assigner": null, "due_date": null})");
    // The space after a key's colon is not fixed; the model must write it.
    QTest::newRow("a value's space is the model's")
        << QList<QByteArray>{R"({"is_task": true, "description":)"} << QByteArray()
        << QByteArray(R"({"is_task": true, "description": null, "project_name": null, "assignee": null, )"
                      R"("assigner": null, "due_date": null})");
    // After "n" only null can follow, so its rest and the next key up to the colon are fixed.
    QTest::newRow("the rest of null")
        << QList<QByteArray>{R"({"is_task": true, "description": n)"} << QByteArray(R"(ull, "project_name":)")
        << QByteArray(R"({"is_task": true, "description": null, "project_name": null, "assignee": null, )"
                      R"("assigner": null, "due_date": null})");
    QTest::newRow("a full string: its quote")
        << QList<QByteArray>{R"({"is_task": true, "description": ")", QByteArray(200, 'a')}
        << QByteArray(R"(", "project_name":)")
        << QByteArray(R"({"is_task": true, "description": ")") + QByteArray(200, 'a') +
               R"(", "project_name": null, "assignee": null, "assigner": null, "due_date": null})";
    // Closing drops an incomplete character or escape, then closes the string.
    QTest::newRow("cut inside a character: it goes")
        << QList<QByteArray>{R"({"is_task": true, "description": "ab)", "\xE2\x82"} << QByteArray()
        << QByteArray(R"({"is_task": true, "description": "ab", "project_name": null, "assignee": null, )"
                      R"("assigner": null, "due_date": null})");
    QTest::newRow("cut inside an escape: it goes")
        << QList<QByteArray>{QByteArray(R"({"is_task": true, "description": "ab)") + '\\'} << QByteArray()
        << QByteArray(R"({"is_task": true, "description": "ab", "project_name": null, "assignee": null, )"
                      R"("assigner": null, "due_date": null})");
}

void writtenFixedTextKeepsTheAnswerRows()
{
    // Two rows use the answer shape and two use kStringsOnly; the last has an e-mail that repeats
    // one word.
    QTest::addColumn<QString>("emailText");
    QTest::addColumn<bool>("stringsOnly");
    const QString slides = QStringLiteral("From: Ann\nSubject: Slides\n\nPlease send the slides by Friday.");
    QTest::newRow("the answer schema") << slides << false;
    QTest::newRow("the answer schema, another e-mail")
        << QStringLiteral("From: Bo\n\nThe quarterly report needs two more charts before Tuesday, \u00e9t\u00e9 "
                          "\u2014 \U0001F600 ok?")
        << false;
    QTest::newRow("strings and their caps") << slides << true;
    QTest::newRow("strings, repetitive e-mail") << QStringLiteral("ok ok ok ok ok ok ok ok ok ok ok ok") << true;
}
} // namespace

class TestAnswerShape : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The backend is set up once before any model is loaded.
        initLlamaBackend();
        // The same arithmetic for a step of one token and a longer one, so that equal means equal.
        config::setOverride(QStringLiteral("extract.flash-attention"), QStringLiteral("0"));
    }

    void refusesSchemasItCannotFollow_data() { refusesSchemasItCannotFollowRows(); }

    void refusesSchemasItCannotFollow()
    {
        QFETCH(QByteArray, schema);
        QVERIFY_THROWS_EXCEPTION(Failure, AnswerShape::fromSchema(schema));
    }

    // Pieces fed one after another (as tokens come): how many are taken and whether the answer is
    // then whole.
    void takesWhatTheShapeAllows_data() { takesWhatTheShapeAllowsRows(); }

    void takesWhatTheShapeAllows()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(int, taken);
        QFETCH(bool, complete);
        AnswerCursor cursor(AnswerShape::answer());
        QCOMPARE(fed(cursor, pieces), taken);
        QCOMPARE(cursor.complete(), complete);
    }

    // The text fixed after what came so far, and the shortest whole answer from there.
    void fixesTextAndClosesShort_data() { fixesTextAndClosesShortRows(); }

    void fixesTextAndClosesShort()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QByteArray, fixed);
        QFETCH(QByteArray, closed);
        AnswerCursor cursor(AnswerShape::answer());
        // Every piece must be taken for the fixed and closed checks to apply to the full prefix.
        QCOMPARE(fed(cursor, pieces), pieces.size());
        QCOMPARE(QByteArray::fromStdString(cursor.fixedText()), fixed);
        const auto [drop, text] = cursor.closing();
        // Applying closing to the joined pieces must give the expected answer, and a new cursor
        // must take that answer whole in one piece.
        QByteArray answer = pieces.join();
        answer.chop(qsizetype(drop));
        answer += QByteArray::fromStdString(text);
        QCOMPARE(answer, closed);
        QVERIFY(AnswerCursor(AnswerShape::answer()).feed(answer.toStdString()));
    }

    // The runtime writes the fixed text into the step of the token before it; the answer must be
    // the one a token a step gives, in our runtime and in a plain loop over llama.cpp, and it must
    // follow the schema.
    void writtenFixedTextKeepsTheAnswer_data() { writtenFixedTextKeepsTheAnswerRows(); }

    void writtenFixedTextKeepsTheAnswer()
    {
        QFETCH(QString, emailText);
        QFETCH(bool, stringsOnly);
        QTemporaryDir dir;
        const QString model = varyingTinyModel(dir);
        // A fixed date, so the prompt is the same on every run.
        const ChatPrompt prompt = qwenChatPromptParts(emailText, QDate(2026, 3, 2));
        CompletionRequest request{model, prompt.head, prompt.emailText, prompt.tail};
        request.shape = stringsOnly ? shapeOf(kStringsOnly) : AnswerShape::answer();

        LlamaRuntime runtime(2);
        // Both completions are queued before either result is awaited; the second turns off
        // writing the fixed text. plainConstrainedAnswer uses the same request but does not read
        // that flag.
        QFuture<Completion> written = runtime.complete(request);
        request.writeFixedText = false;
        QFuture<Completion> stepwise = runtime.complete(request);
        const Completion fast = written.result();
        const Completion slow = stepwise.result();

        // Same text from all three. The stepwise run predicts every token, while the written run
        // splits the same total between predicted and written tokens.
        QCOMPARE(fast.text, slow.text);
        QCOMPARE(fast.text, plainConstrainedAnswer(model, request));
        // The same tokens, fewer of them decoded.
        QVERIFY(fast.writtenTokens > 0);
        QCOMPARE(slow.writtenTokens, 0);
        QCOMPARE(fast.predictedTokens + fast.writtenTokens, slow.predictedTokens);
        // These caps are kStringsOnly's maxLength values. For the answer shape, is_task has cap 0,
        // which skips its value check.
        if (stringsOnly)
            verifyFollowsShape(fast.text,
                               {QStringLiteral("description"), QStringLiteral("assignee"), QStringLiteral("due_date")},
                               {60, 12, 5});
        else
            verifyFollowsShape(fast.text,
                               {QStringLiteral("is_task"), QStringLiteral("description"),
                                QStringLiteral("project_name"), QStringLiteral("assignee"), QStringLiteral("assigner"),
                                QStringLiteral("due_date")},
                               {0, 200, 80, 80, 80, 40});
    }
};

QTEST_GUILESS_MAIN(TestAnswerShape)
#include "test_answer_shape.moc"
