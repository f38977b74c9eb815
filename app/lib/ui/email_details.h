#pragma once

#include "state/mail_lists.h"

#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace morvell {

// One e-mail of the lists, looked up by id each time `emailId` is set and kept as it was then: the
// sheets show an e-mail as it was when they opened. The header comes from the listed row at
// once; the body and HTML, which the list does not hold, follow from the database.
class EmailDetails : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(morvell::MailLists *lists READ lists WRITE setLists NOTIFY listsChanged)
    Q_PROPERTY(QString emailId READ emailId WRITE setEmailId NOTIFY detailsChanged)
    Q_PROPERTY(bool found READ found NOTIFY detailsChanged)
    Q_PROPERTY(QString subject READ subject NOTIFY detailsChanged)
    Q_PROPERTY(QString sender READ sender NOTIFY detailsChanged)
    Q_PROPERTY(QString longDate READ longDate NOTIFY detailsChanged)
    Q_PROPERTY(QString body READ body NOTIFY detailsChanged)
    // The HTML body made safe to show (see safeHtml), empty when the e-mail has none.
    Q_PROPERTY(QString html READ html NOTIFY detailsChanged)
    Q_PROPERTY(bool hasHtml READ hasHtml NOTIFY detailsChanged)
    // An HTML body over kMaxShownHtml: its plain text is shown instead, with a line saying why.
    Q_PROPERTY(bool htmlTooLarge READ htmlTooLarge NOTIFY detailsChanged)
    // "Gmail" or "Outlook" when the e-mail can be opened in that webmail; empty otherwise.
    Q_PROPERTY(QString webmailName READ webmailName NOTIFY detailsChanged)

public:
    // Past this, laying the page out could hold the window for seconds.
    static constexpr qsizetype kMaxShownHtml = 512 * 1024;

    explicit EmailDetails(QObject *parent = nullptr);

    MailLists *lists() const { return m_lists; }
    void setLists(MailLists *lists);
    QString emailId() const { return m_id; }
    void setEmailId(const QString &id);

    bool found() const { return m_email.has_value(); }
    QString subject() const { return m_email ? m_email->subject : QString(); }
    QString sender() const { return m_email ? m_email->sender : QString(); }
    QString longDate() const;
    QString body() const { return m_email ? m_email->body : QString(); }
    // Empty until the page is cleaned, which happens off the window's thread.
    QString html() const { return m_safeHtml; }
    bool hasHtml() const;
    bool htmlTooLarge() const;
    // Opens a link of the page in the browser (or the mail program): http, https and mailto
    // only. False when it was not opened.
    Q_INVOKABLE bool openLink(const QString &link) const;
    QString webmailName() const;
    // Opens the e-mail in its provider's webmail in the browser; false when it was not opened.
    Q_INVOKABLE bool openInWebmail() const;

Q_SIGNALS:
    void listsChanged();
    void detailsChanged();

private:
    void load();
    static QCoro::Task<> readBody(QPointer<EmailDetails> self, EmailMessage listed, int request);
    static QCoro::Task<> clean(QPointer<EmailDetails> self, QString html, int request);
    void show(std::optional<EmailMessage> email);

    QPointer<MailLists> m_lists;
    // Numbers each load, so a body read for an earlier id is dropped.
    int m_request = 0;
    QString m_id;
    std::optional<EmailMessage> m_email;
    QString m_safeHtml;
};

} // namespace morvell
