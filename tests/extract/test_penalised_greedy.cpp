// Our greedy choice with the repeat penalty must pick what llama.cpp's own sampler chain
// (penalties + greedy) picks, token for token: the two drifted apart once.
#include "extract/llama_runtime.h"
#include "extract/penalised_greedy.h"
#include "varying_model.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gguf.h>
#include <llama.h>
#include <memory>
#include <vector>

using namespace morvell;

namespace {

// The reference chain and PenalisedGreedy are both built from the runtime's own constants, so the
// comparison covers the window length and penalty the runtime actually uses.
constexpr int kLastN = LlamaRuntime::kPenaltyLastN;
constexpr float kPenalty = LlamaRuntime::kRepeatPenalty;

// Lets a sampler chain be held by unique_ptr, so it is freed on every exit from a test, including
// the early return of a failed QCOMPARE.
struct ChainDeleter {
    void operator()(llama_sampler *s) const { llama_sampler_free(s); }
};
using Chain = std::unique_ptr<llama_sampler, ChainDeleter>;

// Builds the reference: a repeat penalty over the last kLastN accepted tokens, with frequency and
// presence penalties at zero, followed by greedy selection of the highest logit.
Chain makeChain(int vocabSize)
{
    Chain chain(llama_sampler_chain_init(llama_sampler_chain_default_params()));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_penalties(vocabSize, kLastN, kPenalty, 0.0f, 0.0f));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_greedy());
    return chain;
}

// Runs the chain once over candidates whose ids are the logit indices. The greedy stage writes the
// index of its pick into selected, which starts at -1, and that entry's id is returned. The
// chain's history is read here but not added to.
llama_token chainChoice(llama_sampler *chain, const std::vector<float> &logits)
{
    std::vector<llama_token_data> candidates;
    for (size_t i = 0; i < logits.size(); ++i)
        candidates.push_back({llama_token(i), logits[i], 0.0f});
    llama_token_data_array array{candidates.data(), candidates.size(), -1, false};
    llama_sampler_apply(chain, &array);
    return array.data[array.selected].id;
}

// The answer as llama.cpp's chain gives it, in the plainest loop: the prompt in one batch and
// accepted into the chain (as llama-server does), then one sampled token at a time.
QString chainAnswer(const QString &modelPath, const CompletionRequest &request)
{
    llama_model_params mp = llama_model_default_params();
    mp.n_gpu_layers = 0;
    llama_model *model = llama_model_load_from_file(QFile::encodeName(modelPath).constData(), mp);
    llama_context_params cp = llama_context_default_params();
    cp.n_ctx = LlamaRuntime::kContextSize;
    // A batch as large as the context lets the whole prompt go through the single decode below.
    cp.n_batch = LlamaRuntime::kContextSize;
    cp.n_threads = cp.n_threads_batch = LlamaRuntime::threadCount();
    llama_context *ctx = llama_init_from_model(model, cp);
    const llama_vocab *vocab = llama_model_get_vocab(model);

    std::vector<llama_token> prompt = promptTokens(vocab, request);
    // The prompt tokens are accepted before sampling, so they already count toward the penalty on
    // the first answer tokens.
    Chain chain = makeChain(llama_vocab_n_tokens(vocab));
    for (llama_token t : prompt)
        llama_sampler_accept(chain.get(), t);

    std::string answer;
    llama_decode(ctx, llama_batch_get_one(prompt.data(), int(prompt.size())));
    for (int produced = 0; produced < LlamaRuntime::kMaxNewTokens; ++produced) {
        // Samples from the logits of the last decoded position. llama_sampler_sample also accepts
        // the picked token, so each answer token joins the penalty history.
        llama_token next = llama_sampler_sample(chain.get(), ctx, -1);
        if (llama_vocab_is_eog(vocab, next))
            break;
        char piece[256];
        // A negative count means the piece did not fit the buffer; std::max turns that into
        // appending nothing.
        const int n = llama_token_to_piece(vocab, next, piece, sizeof piece, 0, false);
        answer.append(piece, size_t(std::max(0, n)));
        // The end marker can arrive spread over several pieces, so it is searched for in the whole
        // text so far; the marker and anything after it are cut.
        if (const size_t stop = answer.find("<|im_end|>"); stop != std::string::npos) {
            answer.erase(stop);
            break;
        }
        // After the last permitted token no further logits are needed, so the decode is skipped.
        if (produced + 1 < LlamaRuntime::kMaxNewTokens)
            llama_decode(ctx, llama_batch_get_one(&next, 1));
    }
    llama_free(ctx);
    llama_model_free(model);
    return QString::fromUtf8(answer);
}

} // namespace

class TestPenalisedGreedy : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initLlamaBackend(); }

    // Each row feeds the same seen tokens to both choosers. With logits {0.1, 2.0, 1.9, -1.0} and
    // token 1 seen, 2.0 divided by the penalty falls below 1.9 whenever the penalty exceeds about
    // 1.053, so token 2 wins. A negative logit is multiplied instead, which moves it further down.
    void choosesAsTheChain_data()
    {
        QTest::addColumn<std::vector<float>>("logits");
        QTest::addColumn<std::vector<llama_token>>("seen");

        QTest::newRow("nothing seen: the highest")
            << std::vector<float>{0.1f, 2.0f, 1.9f, -1.0f} << std::vector<llama_token>{};
        QTest::newRow("positive seen top is divided below the next")
            << std::vector<float>{0.1f, 2.0f, 1.9f, -1.0f} << std::vector<llama_token>{1};
        QTest::newRow("negative seen top is multiplied below the next")
            << std::vector<float>{-3.0f, -1.0f, -1.05f, -2.0f} << std::vector<llama_token>{1};
        // The penalty depends on whether a token was seen, not how often, so five acceptances must
        // give the same pick as one.
        QTest::newRow("seen many times counts once")
            << std::vector<float>{0.0f, 1.2f, 1.0f, 0.5f} << std::vector<llama_token>{1, 1, 1, 1, 1};
        QTest::newRow("equal highest: the first")
            << std::vector<float>{0.5f, 1.0f, 1.0f, 1.0f} << std::vector<llama_token>{0};
        // Token 0's logit of 0.0 is unchanged by either dividing or multiplying, so it ties with
        // token 1 and the first of the equals is chosen.
        QTest::newRow("zero logits stay zero")
            << std::vector<float>{0.0f, 0.0f, -0.1f, -0.2f} << std::vector<llama_token>{0, 2};
        // kLastN threes after token 1 push it just out of the window. The next row uses one three
        // fewer, which leaves token 1 as the oldest token still inside.
        std::vector<llama_token> longAgo{1};
        longAgo.insert(longAgo.end(), kLastN, 3);
        QTest::newRow("a token older than the window is forgiven")
            << std::vector<float>{0.0f, 2.0f, 1.9f, -1.0f} << longAgo;
        std::vector<llama_token> justInside{1};
        justInside.insert(justInside.end(), kLastN - 1, 3);
        QTest::newRow("a token at the window's edge still counts")
            << std::vector<float>{0.0f, 2.0f, 1.9f, -1.0f} << justInside;
    }

    void choosesAsTheChain()
    {
        QFETCH(std::vector<float>, logits);
        QFETCH(std::vector<llama_token>, seen);
        Chain chain = makeChain(int(logits.size()));
        PenalisedGreedy ours(kLastN, kPenalty);
        for (llama_token t : seen) {
            llama_sampler_accept(chain.get(), t);
            ours.accept(t);
        }
        // pick gets its own copy, so whatever it does to the buffer cannot reach the logits given
        // to the chain.
        std::vector<float> mine = logits;
        QCOMPARE(ours.pick(mine.data(), int(mine.size())), chainChoice(chain.get(), logits));
    }

    void runtimeAnswersAsTheChain_data()
    {
        QTest::addColumn<QString>("emailText");
        QTest::newRow("short") << QStringLiteral("From: Ann\n\nPlease send the slides by Friday.");
        QString longer;
        for (int i = 0; i < 40; ++i)
            longer += QStringLiteral("Item %1: budget, slides, review. ").arg(i);
        QTest::newRow("longer than the penalty window") << longer;
        QTest::newRow("repetitive") << QStringLiteral("ok ok ok ok ok ok ok ok ok ok ok ok ok ok ok ok");
    }

    // The runtime's whole completion with a tiny model must match the plain chain loop exactly.
    // The check predictedTokens > 0 rules out a pass where both answers are simply empty.
    void runtimeAnswersAsTheChain()
    {
        QFETCH(QString, emailText);
        QTemporaryDir dir;
        const QString model = varyingTinyModel(dir);
        const CompletionRequest request{model, QStringLiteral("<|im_start|>user\n"), emailText,
                                        QStringLiteral("<|im_end|>\n<|im_start|>assistant\n")};
        LlamaRuntime runtime;
        QFuture<Completion> pending = runtime.complete(request);
        const Completion ours = pending.result();
        QVERIFY(ours.predictedTokens > 0);
        QCOMPARE(ours.text, chainAnswer(model, request));
    }
};

QTEST_GUILESS_MAIN(TestPenalisedGreedy)
#include "test_penalised_greedy.moc"
