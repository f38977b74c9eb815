/*
 * Checks the text on both sides of one extraction: the weekday-and-date line made from a timestamp
 * or date, the full chat prompt that embeds it, the header block built from an email, and how a
 * model's answer is read into the six extraction fields. Each case compares exact text, so any
 * change of wording, spacing or field order in the prompt or the JSON shows up here. The parse
 * rows pass through orderedJson, which writes the keys in one fixed order, so each expected result
 * can be compared as a whole string.
 */
#include "extract/extraction_json.h"
#include "extract/prompt.h"
#include "state/app_state.h"

#include <QLocale>
#include <QTest>

using namespace morvell;

class TestPrompt : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void dateContext_data()
    {
        QTest::addColumn<QString>("iso");
        QTest::addColumn<QString>("expected");
        // The first and last moments of a local day give the same date.
        QTest::newRow("morning") << "2025-03-05T00:00:00.000"
                                 << "Wednesday, 2025-03-05";
        QTest::newRow("late evening") << "2025-03-05T23:59:59.999"
                                      << "Wednesday, 2025-03-05";
        // A UTC timestamp keeps its own calendar day (9 March) and is not moved into another day.
        QTest::newRow("utc keeps its own day") << "2025-03-09T23:30:00.000Z"
                                               << "Sunday, 2025-03-09";
        // A year below 1000 is padded to four digits.
        QTest::newRow("short year padded") << "0987-01-02T10:00:00.000"
                                           << "Tuesday, 0987-01-02";
    }
    void dateContext()
    {
        QFETCH(QString, iso);
        QFETCH(QString, expected);
        QCOMPARE(formatDateContext(Timestamp::parse(iso)), expected);
    }

    // No weekday to name, and nothing read outside the list of names.
    void dateContextOfAnInvalidDate()
    {
        QCOMPARE(formatDateContext(QDate()), QString());
        QCOMPARE(formatDateContext(Timestamp()), QString());
    }

    void wholePrompt()
    {
        // The date is passed explicitly so the expected text is fixed. The date context sits in
        // the system turn and the email follows "Email:" in the user turn. The prompt ends with an
        // open assistant turn.
        const QString prompt = qwenChatPrompt(QStringLiteral("From: A\n\nHi"), QDate(2025, 3, 5));
        QCOMPARE(prompt,
                 QStringLiteral("<|im_start|>system\nYou are a helpful assistant. Today is Wednesday, 2025-03-05. "
                                "Resolve relative dates (e.g. \"Friday\", \"tomorrow\", \"next week\") against this "
                                "date.<|im_end|>\n<|im_start|>user\nExtract the task assignment from the email as a "
                                "JSON object with keys: is_task, description, project_name, assignee, assigner, "
                                "due_date. Use null for any field not present.\n\nEmail:\nFrom: A\n\nHi<|im_end|>\n"
                                "<|im_start|>assistant\n"));
    }

    // Without a date the prompt names today (either side of a midnight passing during the call).
    void promptDefaultsToToday()
    {
        const QDate before = QDate::currentDate();
        const QString prompt = qwenChatPrompt(QStringLiteral("x"));
        const QDate after = QDate::currentDate();
        // QLocale::c() gives English day names on any system locale, matching the prompt's format.
        auto names = [&prompt](const QDate &day) {
            return prompt.contains(QStringLiteral("Today is ") +
                                   QLocale::c().toString(day, QStringLiteral("dddd, yyyy-MM-dd")) +
                                   QStringLiteral(". "));
        };
        QVERIFY2(names(before) || names(after), qPrintable(prompt));
    }

    void emailText()
    {
        EmailMessage e;
        e.sender = QStringLiteral("Ann <ann@x.com>");
        e.subject = QStringLiteral("Deck");
        e.body = QStringLiteral("Line 1\nLine 2");
        e.date = Timestamp::parse(QStringLiteral("2025-03-05T09:15:00.000"));
        // The header order is sender, then the date in the same weekday form as the prompt, then
        // the subject, a blank line and the body; the time of day is dropped.
        QCOMPARE(ExtractionQueue::emailText(e),
                 QStringLiteral("From: Ann <ann@x.com>\nDate: Wednesday, 2025-03-05\nSubject: Deck\n\nLine 1\nLine 2"));
    }

    // The answer text and the extraction object as ordered JSON.
    void parse_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("json");
        // When no object can be read, the result holds only is_task false, unlike allNull, where
        // all six keys appear as null.
        const QString fallback = QStringLiteral(R"({"is_task":false})");
        const QString allNull = QStringLiteral(
            R"({"is_task":false,"description":null,"project_name":null,"assignee":null,"assigner":null,"due_date":null})");
        QTest::newRow("plain object")
            << R"({"is_task": true, "description": "Send slides", "project_name": "Apollo", "assignee": "me", "assigner": "Dana", "due_date": "2025-03-07"})"
            << R"({"is_task":true,"description":"Send slides","project_name":"Apollo","assignee":"me","assigner":"Dana","due_date":"2025-03-07"})";
        // The object is found inside surrounding prose and a code fence; keys missing from it come
        // out null.
        QTest::newRow("fenced with language tag")
            << "Here it is:\n```json\n{\n  \"is_task\": true,\n  \"description\": \"Pay\"\n}\n```\nDone."
            << R"({"is_task":true,"description":"Pay","project_name":null,"assignee":null,"assigner":null,"due_date":null})";
        QTest::newRow("no brace") << "not a task" << fallback;
        QTest::newRow("empty") << "" << fallback;
        // Without a closing brace nothing is read, and the fallback is returned.
        QTest::newRow("unclosed brace") << R"({"is_task": true, "description": "x")" << fallback;
        // Only the first object is tried. Its single quotes make it invalid JSON, and the valid
        // object after it is not used.
        QTest::newRow("invalid first pair before a valid one") << R"({'is_task': true} {"is_task": true})" << fallback;
        // The object taken is the innermost one to close. Here that is {"text": "x"}, which has
        // none of the keys, so every field is null; the next row shows an inner object's keys
        // being used.
        QTest::newRow("nested object: the inner pair")
            << R"({"is_task": true, "description": {"text": "x"}})" << allNull;
        QTest::newRow("nested object with keys")
            << R"({"x": {"is_task": true, "due_date": "Friday"}})"
            << R"({"is_task":true,"description":null,"project_name":null,"assignee":null,"assigner":null,"due_date":"Friday"})";
        // is_task counts only as a JSON true, so the text "yes" or "true" gives false, while other
        // fields turn numbers into text.
        QTest::newRow("is_task yes") << R"({"is_task": "yes"})" << allNull;
        QTest::newRow("is_task text true, number 1")
            << R"({"is_task": "true", "description": 1})"
            << R"({"is_task":false,"description":"1","project_name":null,"assignee":null,"assigner":null,"due_date":null})";
        // Non-string values become their text: 2e3 becomes "2000.0" and false becomes "false",
        // while JSON null stays null.
        QTest::newRow("numbers, literals, null")
            << R"({"is_task": true, "due_date": 15, "description": 1.5, "project_name": false, "assignee": null, "assigner": 2e3})"
            << R"({"is_task":true,"description":"1.5","project_name":"false","assignee":null,"assigner":"2000.0","due_date":"15"})";
        QTest::newRow("whole number written with a fraction")
            << R"({"due_date": 15.0, "description": -7})"
            << R"({"is_task":false,"description":"-7","project_name":null,"assignee":null,"assigner":null,"due_date":"15.0"})";
        // Exponents are written out in full. 1e5 gives "100000.0", -2.5E+2 gives "-250.0", and
        // 1.0e300 gives a 1, then 300 zeros, then ".0". A whole result gains ".0", and 15.0
        // written plainly stays "15.0".
        QTest::newRow("exponents as plain decimals")
            << QStringLiteral("{\"description\": 1e5, \"project_name\": 1e-4, \"assignee\": -2.5E+2, "
                              "\"assigner\": 1.0e300}")
            << QStringLiteral("{\"is_task\":false,\"description\":\"100000.0\",\"project_name\":\"0.0001\","
                              "\"assignee\":\"-250.0\",\"assigner\":\"1") +
                   QString(300, QLatin1Char('0')) + QStringLiteral(".0\",\"due_date\":null}");
        // Integers too large for 64 bits keep every digit.
        QTest::newRow("integers beyond 64 bits keep their digits")
            << QStringLiteral("{\"description\": 123456789012345678901234567890, \"assignee\": "
                              "-98765432109876543210, \"due_date\": 9223372036854775807}")
            << QStringLiteral("{\"is_task\":false,\"description\":\"123456789012345678901234567890\","
                              "\"project_name\":null,\"assignee\":\"-98765432109876543210\",\"assigner\":null,"
                              "\"due_date\":\"9223372036854775807\"}");
        // Arrays are written in brackets with ", " between items and strings unquoted; nested
        // arrays follow the same rule.
        QTest::newRow("arrays")
            << R"({"is_task": true, "assignee": ["Ann", "Bo"], "assigner": [1, 2.5, null, true, ["x"]]})"
            << R"({"is_task":true,"description":null,"project_name":null,"assignee":"[Ann, Bo]","assigner":"[1, 2.5, null, true, [x]]","due_date":null})";
        QTest::newRow("missing keys, extra keys dropped")
            << R"({"is_task": true, "priority": "high"})"
            << R"({"is_task":true,"description":null,"project_name":null,"assignee":null,"assigner":null,"due_date":null})";
        // Only JSON null maps to null: the empty string and the string "null" are kept as text.
        QTest::newRow("empty text and the text null pass unchanged")
            << R"({"description": "", "project_name": "null"})"
            << R"({"is_task":false,"description":"","project_name":"null","assignee":null,"assigner":null,"due_date":null})";
    }
    // Comparing the serialised JSON checks both the values and the key order.
    void parse()
    {
        QFETCH(QString, answer);
        QFETCH(QString, json);
        QCOMPARE(QString::fromUtf8(orderedJson(parseExtraction(answer))), json);
    }
};

QTEST_GUILESS_MAIN(TestPrompt)
#include "test_prompt.moc"
