/*
 * Tests the SMTP sending code at three levels: reading an address out of typed text, building the
 * message text, and running whole sessions. The session tests point the client at a Server on the
 * loopback address, wait for the result, and then compare what that server recorded (commands,
 * login strings, envelope, data) with the draft. The ProviderSend fixture adds the layer above,
 * where the sender address and the token come from the provider's own state. Many tests loop over
 * a table of cases, with SCOPED_TRACE telling which row failed.
 */
#include "provider/gmail/smtp.h"

#include <fmt/format.h>
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "provider/gmail/provider.h"
#include "support/smtp_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace {

using core::AppError;
using provider::Draft;
using test_support::smtp::Server;
namespace smtp = provider::gmail::smtp;

constexpr const char* kEmail = "me@example.com";
constexpr const char* kToken = "ya29.test-token";

// Points the client at a server on this machine that is verified against the given CA file. The
// two timeouts bound how long a stuck connection or command can hold up the test run.
provider::Settings settings_for(std::uint16_t port, const std::filesystem::path& ca_file) {
    provider::Settings s;
    s.smtp_host = "127.0.0.1";
    s.smtp_port = port;
    s.ca_file = ca_file.string();
    s.connect_timeout = std::chrono::seconds(5);
    s.command_timeout = std::chrono::seconds(10);
    return s;
}

core::Result<void> send(const Server& server, Draft draft, std::string email = kEmail) {
    // block_on turns the asynchronous send into a plain call, so a test can look at the server's
    // records once the result is in. The CA file is the server's own, which lets the TLS handshake
    // succeed; a test that needs another CA or no server calls smtp::send itself.
    return platform::runtime::block_on(
        smtp::send(std::move(email), kToken, std::move(draft), settings_for(server.port(), server.ca_file())));
}

// The fixed subject and body keep recipient tests short; a test that checks either field
// overwrites it afterwards or expects exactly these words.
Draft draft(std::vector<std::string> to, std::vector<std::string> cc = {}) {
    Draft d;
    d.to = std::move(to);
    d.cc = std::move(cc);
    d.subject = "Hello";
    d.body = "Hi";
    return d;
}

// The verb of each command line: "EHLO", "STARTTLS", ...
std::vector<std::string> verbs(const std::vector<std::string>& commands) {
    std::vector<std::string> out;
    for (const auto& c : commands) out.push_back(c.substr(0, c.find_first_of(" :")));
    return out;
}

TEST(SmtpParseAddress, TakesTheEnvelopeAddressOrRefusesTheText) {
    struct Case {
        std::string text;
        std::string expected;  // empty: refused
    };
    // Text between angle brackets wins over the whole text, and blanks around the address,
    // including the no-break space C2 A0, are trimmed. A line break inside the brackets refuses
    // the text, while anything after the closing bracket is ignored, line break or not. The NUL
    // row passes its length, 3 + 1 + 12 = 16, because a plain literal would stop at the NUL.
    const Case cases[] = {
        {"Jane Doe <jane@example.com>", "jane@example.com"},
        {"  bare@example.org\t", "bare@example.org"},
        {"<  spaced@example.org >", "spaced@example.org"},
        {"\"Doe, Jane\" <jane.doe+tag@mail.example.com>", "jane.doe+tag@mail.example.com"},
        {"Name <a@b.example> trailing", "a@b.example"},
        {"\xC2\xA0nbsp@example.org\xC2\xA0", "nbsp@example.org"},
        {"user@[127.0.0.1]", "user@[127.0.0.1]"},
        {"user@[IPv6:2001:db8::1]", "user@[IPv6:2001:db8::1]"},
        {"o'brien!#$%&*/=?^_`{|}~-@example.com", "o'brien!#$%&*/=?^_`{|}~-@example.com"},
        {"nobody", ""},
        {"Name <   >", ""},
        {"", ""},
        {"a@b.example <", ""},
        {"<<a@b.example>>", ""},
        {"two words@example.com", ""},
        {"<a@b.example\r\nRCPT TO:x@evil.example>", ""},
        {"Name <a@b.example>\r\nBcc: evil@example.net", "a@b.example"},
        {std::string("nul\0@example.com", 16), ""},
        {"ctrl\x01@example.com", ""},
        {"j\xC3\xB6rg@example.com", ""},
        {"\"quoted local\"@example.com", ""},
        {"@example.com", ""},
        {"user@", ""},
        {"user@-bad.example", ""},
        {"user@bad..example", ""},
        {"user@[300.1.1.1]", ""},
        {"a@b@example.com", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = smtp::parse_address(c.text);
        if (c.expected.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind(), AppError::Kind::Provider);
            // The message repeats the refused text unchanged, control characters included, so
            // whoever prints it gets the raw input.
            EXPECT_EQ(r.error().message(), "invalid email address: " + c.text);
        } else {
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_EQ(*r, c.expected);
        }
    }
}

TEST(SmtpMessageText, HeaderBlockAndBody) {
    struct Case {
        const char* name;
        Draft draft;
        std::string expected;
    };
    // Shared tails of the expected header block. Both end in the empty line that separates header
    // and body, so a case just appends its encoded body.
    const std::string mime = "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"UTF-8\"\r\n";
    const std::string seven = mime + "Content-Transfer-Encoding: 7bit\r\n\r\n";
    const std::string qp = mime + "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    // The sixth Draft value is the reply id and the seventh the list of references. The
    // 998-character id is dropped because a folded line needs a leading blank, which makes 999.
    // The 25 two-byte letters split as 19 and 6: 19 are 38 bytes or 52 base64 characters and give
    // a 73-character line, and a twentieth would make 77. The literal is broken before "e" because
    // a hex escape takes in each hex digit that follows it.
    const Case cases[] = {
        {"empty draft: no To, no Cc, empty Subject, MIME lines and the empty line", Draft{},
         "From: me@example.com\r\nSubject: \r\n" + seven},
        {"reply id without brackets is wrapped",
         Draft{{"a@example.com"}, {"b@example.com", "C <c@example.com>"}, "Re: x", "ok", std::nullopt, "id@host"},
         "From: me@example.com\r\nTo: a@example.com\r\nCc: b@example.com, C <c@example.com>\r\nSubject: Re: x\r\n"
         "In-Reply-To: <id@host>\r\nReferences: <id@host>\r\n" +
             seven + "ok"},
        {"reply id with a leading bracket is used unchanged",
         Draft{{"a@example.com"}, {}, "s", "", std::nullopt, "<id@host>"},
         "From: me@example.com\r\nTo: a@example.com\r\nSubject: s\r\n"
         "In-Reply-To: <id@host>\r\nReferences: <id@host>\r\n" +
             seven},
        {"empty reply id gives <>", Draft{{"a@example.com"}, {}, "s", "", std::nullopt, ""},
         "From: me@example.com\r\nTo: a@example.com\r\nSubject: s\r\nIn-Reply-To: <>\r\nReferences: <>\r\n" + seven},
        {"CR, LF and NUL in header values become one space",
         Draft{{"a@example.com\r\nBcc: x@evil.example"},
               {},
               std::string("Hi\r\nBcc: x@evil.example\n\0there", 30),
               "",
               std::nullopt,
               "<id@host>\r\nX-Injected: 1"},
         "From: me@example.com\r\nTo: a@example.com Bcc: x@evil.example\r\nSubject: Hi Bcc: x@evil.example there\r\n"
         "In-Reply-To: <id@host> X-Injected: 1\r\nReferences: <id@host> X-Injected: 1\r\n" +
             seven},
        {"a reply names its parent in In-Reply-To and its thread in References",
         Draft{{"a@example.com"}, {}, "s", "", std::nullopt, "<p@host>", {"<r@host>", "q@host", " <p@host> "}},
         "From: me@example.com\r\nTo: a@example.com\r\nSubject: s\r\n"
         "In-Reply-To: <p@host>\r\nReferences: <r@host> <q@host> <p@host>\r\n" +
             seven},
        {"ids broken by CR, LF or NUL, empty or too long for a line are left out of References",
         Draft{{"a@example.com"},
               {},
               "s",
               "",
               std::nullopt,
               "<p@host>",
               {"<a@host>\r\nBcc: x@evil.example", std::string("<b@ho\0st>", 10), "<c@\nhost>", "  ",
                "<" + std::string(996, 'x') + ">", "<p@host>"}},
         "From: me@example.com\r\nTo: a@example.com\r\nSubject: s\r\n"
         "In-Reply-To: <p@host>\r\nReferences: <p@host>\r\n" +
             seven},
        {"nothing left of the list: References names the parent",
         Draft{{"a@example.com"}, {}, "s", "", std::nullopt, "p@host", {"\r\n"}},
         "From: me@example.com\r\nTo: a@example.com\r\nSubject: s\r\n"
         "In-Reply-To: <p@host>\r\nReferences: <p@host>\r\n" +
             seven},
        {"non-ASCII subject and display name become encoded words, the address stays plain",
         Draft{{"J\xC3\xB6rg M\xC3\xBCller <jm@example.de>", "\"M\xC3\xBCller, J\xC3\xB6rg\" <jm2@example.de>"},
               {},
               "Gr\xC3\xBC\xC3\x9F"
               "e",
               "",
               std::nullopt,
               std::nullopt},
         "From: me@example.com\r\nTo: =?UTF-8?B?SsO2cmcgTcO8bGxlcg==?= <jm@example.de>,\r\n"
         " =?UTF-8?B?TcO8bGxlciwgSsO2cmc=?= <jm2@example.de>\r\nSubject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n" +
             seven},
        {"long non-ASCII subject folds between whole-character words",
         Draft{{},
               {},
               "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
               "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
               "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
               "",
               std::nullopt,
               std::nullopt},
         "From: me@example.com\r\nSubject: =?UTF-8?B?w6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6k=?=\r\n"
         " =?UTF-8?B?w6nDqcOpw6nDqcOp?=\r\n" +
             seven},
        {"body line ends become CR LF",
         Draft{{"a@example.com"}, {}, "s", "one\ntwo\r\nthree\rfour\n", std::nullopt, std::nullopt},
         "From: me@example.com\r\nTo: a@example.com\r\nSubject: s\r\n" + seven + "one\r\ntwo\r\nthree\r\nfour\r\n"},
        {"non-ASCII body goes out quoted-printable",
         Draft{{"a@example.com"},
               {},
               "s",
               "Gr\xC3\xBC\xC3\x9F"
               "e = 1 \nend\t",
               std::nullopt,
               std::nullopt},
         "From: me@example.com\r\nTo: a@example.com\r\nSubject: s\r\n" + qp + "Gr=C3=BC=C3=9Fe =3D 1=20\r\nend=09"},
        {"over-long line goes out quoted-printable with soft breaks",
         Draft{{}, {}, "s", std::string(1000, 'x'), std::nullopt, std::nullopt},
         [] {
             // Each encoded line holds 75 characters and the "=" of the soft break, 76 in all.
             // Thirteen such lines carry 975 of the 1000 characters, which leaves 25 for the last
             // line.
             std::string body;
             for (int i = 0; i < 13; ++i) body += std::string(75, 'x') + "=\r\n";
             // The empty std::string makes the first "+" a string operation; two adjacent literals
             // could not be added, as both are pointers.
             return "From: me@example.com\r\nSubject: s\r\n" + std::string() +
                    "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"UTF-8\"\r\n"
                    "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
                    body + std::string(25, 'x');
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole texts are compared, so the order of the header lines is part of what these cases
        // fix.
        EXPECT_EQ(smtp::message_text(kEmail, c.draft), c.expected);
    }
}

// The header block's lines, without their CR LF.
std::vector<std::string> header_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find("\r\n", start);
        // Two CR LF in a row mean an empty line, which ends the header block, so the body is never
        // looked at. Text after the last CR LF is dropped if no empty line comes.
        if (end == std::string::npos || end == start) return lines;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
}

// The field as one line again: every CR LF before white space removed.
std::string unfolded(const std::vector<std::string>& lines, const std::string& name) {
    std::string out;
    // Carries the decision from a field's first line to its continuation lines, which do not
    // repeat the name.
    bool in_field = false;
    for (const auto& l : lines) {
        bool continuation = !l.empty() && (l[0] == ' ' || l[0] == '\t');
        // rfind with position 0 can match only at the start of the line, so a name that appears
        // inside another field's value does not count. The leading blank of a continuation stays
        // in the result, since folding adds only the CR LF.
        if (!continuation) in_field = l.rfind(name + ":", 0) == 0;
        if (in_field) out += l;
    }
    return out;
}

// The subject as a reader decodes it.
std::string read_subject(const std::string& text) {
    // Decoding with GMime rather than with the code under test means an encoding mistake cannot
    // cancel itself out. Calling g_mime_init again for a later case does no harm.
    g_mime_init();
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(text.data(), text.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
    // The parser holds its own reference to the stream, and the finished message needs neither, so
    // both can be released before the result is checked.
    g_object_unref(parser);
    g_object_unref(stream);
    // A marker instead of an empty string, so a message that fails to parse is not mistaken for
    // one with an empty subject.
    if (!msg) return "<unreadable>";
    const char* subject = g_mime_message_get_subject(msg);
    // The message owns the characters behind subject, so they must be copied before the unref
    // below.
    std::string out = subject ? subject : "";
    g_object_unref(msg);
    return out;
}

TEST(SmtpMessageText, LongHeaderLinesAreFolded) {
    std::string words;
    for (int i = 0; i < 300; ++i) words += (i ? " word" : "word") + std::to_string(i);
    std::vector<std::string> to;
    std::string joined;
    // Alternates bare addresses with named ones, which gives the To field blanks inside entries as
    // well as between them as possible places to fold.
    for (int i = 0; i < 80; ++i) {
        to.push_back(i % 2 ? fmt::format("Person Number {} <p{}@example.com>", i, i)
                           : fmt::format("p{}@example.com", i));
        joined += (i ? ", " : "") + to.back();
    }
    struct Case {
        const char* name;
        std::string subject;
        std::size_t longest;  // the longest header line allowed
    };
    // Lines of up to 78 characters are expected where blanks give a place to fold. A word too long
    // for that leaves only the hard limit of 998. The last row reaches it exactly: "Subject: "
    // takes 9 characters and the word the other 989.
    const Case cases[] = {
        {"many words", words, 78},
        {"blanks kept where folded", "a  " + std::string(70, 'b') + "   c" + std::string(60, 'd'), 78},
        {"a word longer than any line", std::string(2000, 'x'), 998},
        {"a long word after short ones", "see " + std::string(1200, 'y') + " now", 998},
        {"a word that just fits beside the name", std::string(998 - 9, 'z'), 998},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Draft d = draft(to);
        d.subject = c.subject;
        const std::string text = smtp::message_text(kEmail, d);
        const auto lines = header_lines(text);
        for (const auto& l : lines) EXPECT_LE(l.size(), c.longest) << l.substr(0, 80);
        // Holds for each subject case, as the recipients are the same: folding may add line breaks
        // but must not change or lose a single blank.
        EXPECT_EQ(unfolded(lines, "To"), "To: " + joined);
        // What counts for the 998 cases is what a reader sees. A word of 2000 characters cannot
        // stand on one line as it is, so the raw field may differ from the subject.
        EXPECT_EQ(read_subject(text), c.subject);
        if (c.longest == 78) {
            EXPECT_EQ(unfolded(lines, "Subject"), "Subject: " + c.subject);
        }
    }
}

TEST(SmtpMessageText, FromCarriesTheDisplayName) {
    struct Case {
        const char* name;
        const char* from;
    };
    // A plain name goes out bare, a comma, dot or colon makes it quoted, and a quote inside is
    // escaped with a backslash. Non-ASCII text becomes an encoded word. The line break in the last
    // row turns into one space, so the "Bcc:" stays inside the quoted name and starts no field of
    // its own.
    const Case cases[] = {
        {"", "From: me@example.com"},
        {"Jane Doe", "From: Jane Doe <me@example.com>"},
        {"Doe, Jane", "From: \"Doe, Jane\" <me@example.com>"},
        {"J. \"Jay\" Doe", "From: \"J. \\\"Jay\\\" Doe\" <me@example.com>"},
        {"Zoë", "From: =?UTF-8?B?Wm/Dqw==?= <me@example.com>"},
        {"Eve\r\nBcc: x@evil.example", "From: \"Eve Bcc: x@evil.example\" <me@example.com>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = smtp::message_text("me@example.com", Draft{}, c.name);
        // Takes the text up to the first CR LF, which also requires From to be the first header
        // line and to stay unfolded in these cases.
        EXPECT_EQ(text.substr(0, text.find("\r\n")), c.from);
    }
}

TEST(SmtpMessageText, QuotedPrintableLinesStayWithinLimit) {
    Draft d;
    // Built to put escapes at line ends. The 100 equals signs grow to 300 characters of "=3D",
    // none of which may be cut by a soft break. After 74 letters b the first escape of the last
    // character would end at column 77, so it has to move to the next line.
    d.body = std::string(200, 'a') + "\xC3\xA9" + std::string(100, '=') + "\n" + std::string(74, 'b') + "\xC3\xA9";
    std::string text = smtp::message_text(kEmail, d);
    std::string body = text.substr(text.find("\r\n\r\n") + 4);
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t end = body.find("\r\n", start);
        // The last line has no CR LF; taking the end of the body instead also ends the loop,
        // because start then lies past the size.
        if (end == std::string::npos) end = body.size();
        EXPECT_LE(end - start, 76u) << body.substr(start, end - start);
        start = end + 2;
    }
    // Undoing the encoding gives the CR LF form of the body back.
    std::string decoded;
    for (std::size_t i = 0; i < body.size(); ++i) {
        // A soft break stands for nothing in the text and is skipped. With the loop's own step,
        // adding 2 moves past all three characters.
        if (body[i] == '=' && body.compare(i + 1, 2, "\r\n") == 0) {
            i += 2;
        } else if (body[i] == '=') {
            // Two hex digits give one byte: "C3" is read as 195 and stored as that byte of the
            // UTF-8 pair.
            decoded += static_cast<char>(std::stoi(body.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += body[i];
        }
    }
    EXPECT_EQ(decoded,
              std::string(200, 'a') + "\xC3\xA9" + std::string(100, '=') + "\r\n" + std::string(74, 'b') + "\xC3\xA9");
}

TEST(SmtpSend, DeliversExactBytesOverStartTlsWithXoauth2) {
    Server server;
    Draft d;
    d.to = {"Jane Doe <jane@example.com>", "bob@example.org"};
    d.subject = "Lunch";
    // Lines that begin with a dot are the delicate ones: a lone dot would end the DATA phase early
    // unless the client doubles it. The expected data further down shows them arriving unchanged.
    d.body = "Hi Jane,\n.\n..two dots\n.leading dot\nBye";
    // The thread id has no line in the expected message; only the reply id reaches the headers.
    d.thread_id = core::types::ThreadId("1234");
    d.in_reply_to = "CAF1@mail.example.com";
    auto r = send(server, d);
    ASSERT_TRUE(r) << r.error().display();

    ASSERT_EQ(server.messages().size(), 1u);
    const Server::Message m = server.messages()[0];
    EXPECT_EQ(m.mail_from, "me@example.com");
    EXPECT_EQ(m.rcpt_to, (std::vector<std::string>{"jane@example.com", "bob@example.org"}));
    // The transfer ends the last line; dot transparency is undone by the server.
    EXPECT_EQ(m.data,
              "From: me@example.com\r\n"
              "To: Jane Doe <jane@example.com>, bob@example.org\r\n"
              "Subject: Lunch\r\n"
              "In-Reply-To: <CAF1@mail.example.com>\r\n"
              "References: <CAF1@mail.example.com>\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=\"UTF-8\"\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "\r\n"
              "Hi Jane,\r\n.\r\n..two dots\r\n.leading dot\r\nBye\r\n");

    // The login string separates its fields with 0x01 and ends with two of them. The literal is
    // split before "auth" because "a" is a hex digit and would otherwise become part of the
    // escape.
    EXPECT_EQ(server.auth_strings(), std::vector<std::string>{std::string("user=me@example.com\x01"
                                                                          "auth=Bearer ya29.test-token\x01\x01")});
    // The session ends with QUIT, sent after the send returned.
    ASSERT_TRUE(server.wait_until_closed());
    // EHLO comes twice, since what a server offered before STARTTLS no longer counts once the
    // connection is encrypted. The list is complete only after the wait above; read earlier, it
    // could lack QUIT.
    EXPECT_EQ(verbs(server.commands()),
              (std::vector<std::string>{"EHLO", "STARTTLS", "EHLO", "AUTH", "MAIL", "RCPT", "RCPT", "DATA", "QUIT"}));
    EXPECT_EQ(server.connections(), 1);
}

TEST(SmtpSend, AReplyInALongThreadFoldsItsReferencesBetweenIds) {
    Server server;
    Draft d = draft({"jane@example.com"});
    d.subject = "Re: Lunch";
    d.in_reply_to = "<thread-06@mail.example.com>";
    // Each id has 28 characters. "References: " and two ids make 12 + 28 + 1 + 28 = 69, and a
    // third would make 98, past the 78 limit; a continuation line holds two as well, since three
    // would need 87. The last id is also the parent and is not added a second time.
    for (int i = 1; i <= 6; ++i) d.references.push_back(fmt::format("<thread-0{}@mail.example.com>", i));
    auto r = send(server, d);
    ASSERT_TRUE(r) << r.error().display();

    ASSERT_EQ(server.messages().size(), 1u);
    EXPECT_EQ(server.messages()[0].data,
              "From: me@example.com\r\n"
              "To: jane@example.com\r\n"
              "Subject: Re: Lunch\r\n"
              "In-Reply-To: <thread-06@mail.example.com>\r\n"
              "References: <thread-01@mail.example.com> <thread-02@mail.example.com>\r\n"
              " <thread-03@mail.example.com> <thread-04@mail.example.com>\r\n"
              " <thread-05@mail.example.com> <thread-06@mail.example.com>\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=\"UTF-8\"\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "\r\n"
              "Hi\r\n");
}

TEST(SmtpSend, EnvelopeKeepsParsableRecipientsInOrder) {
    Server server;
    Draft d = draft({"Jane <jane@example.com>", "nobody", "Blank <   >", "bob@example.org"},
                    {"carol@example.net", "jane@example.com", "x y@example.net"});
    auto r = send(server, d);
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_EQ(server.messages().size(), 1u);
    const Server::Message m = server.messages()[0];
    EXPECT_EQ(m.rcpt_to, (std::vector<std::string>{"jane@example.com", "bob@example.org", "carol@example.net",
                                                   "jane@example.com"}));
    // The header lines still show every text as typed.
    EXPECT_NE(m.data.find("\r\nTo: Jane <jane@example.com>, nobody, Blank <   >, bob@example.org\r\n"),
              std::string::npos);
    EXPECT_NE(m.data.find("\r\nCc: carol@example.net, jane@example.com, x y@example.net\r\n"), std::string::npos);
}

TEST(SmtpSend, ReturnsOnceTheServerTookTheMessageWithoutWaitingForQuit) {
    // A server that never answers QUIT: the send is over at its 250 after DATA, while the
    // session still waits for the answer (a program killed now has its result).
    Server::Options o;
    o.silent_quit = true;
    Server server(o);
    ASSERT_TRUE(send(server, draft({"a@example.com"})));
    EXPECT_EQ(server.messages().size(), 1u);
    // Waiting zero milliseconds gives the session no time to end, so the check sees the state
    // right after the send.
    EXPECT_FALSE(server.wait_until_closed(std::chrono::milliseconds(0)));
}

TEST(SmtpSend, OpensOneConnectionPerMessage) {
    Server server;
    ASSERT_TRUE(send(server, draft({"a@example.com"})));
    ASSERT_TRUE(send(server, draft({"b@example.com"})));
    // The second send does not reuse the first one's session, so the counts of connections and
    // messages grow together.
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(server.messages().size(), 2u);
}

TEST(SmtpSend, RefusesBeforeConnecting) {
    struct Case {
        const char* name;
        std::string email;
        Draft draft;
        std::string message;
    };
    // One parsable recipient would be enough to go on, so the first two rows have none. The last
    // two rows fail on the account's own address although the recipient is fine; its line break
    // would otherwise put a second command into the MAIL line.
    const Case cases[] = {
        {"every recipient text invalid", kEmail, draft({"nobody", "Blank <  >"}, {"also nobody"}),
         "message has no valid recipients"},
        {"no recipients at all", kEmail, draft({}), "message has no valid recipients"},
        {"own address does not parse", "not an address", draft({"a@example.com"}),
         "invalid email address: not an address"},
        {"own address with a line break", "me@example.com\r\nRCPT TO:x@evil.example", draft({"a@example.com"}),
         "invalid email address: me@example.com\r\nRCPT TO:x@evil.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each row, so the count of connections below speaks for this send alone.
        Server server;
        auto r = send(server, c.draft, c.email);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), AppError::Kind::Provider);
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(server.connections(), 0);
    }
}

TEST(SmtpSend, TransferFailuresAreClassifiedByTheServersReply) {
    // Refusals with a 5xx reply are final (Provider); a refused login, a 4xx reply and a
    // connection that ends without a reply are worth another try (Network).
    struct Case {
        const char* name;
        Server::Options options;
        std::string detail;  // a part of the client's error text
        AppError::Kind kind;
    };
    Server::Options no_tls;
    no_tls.offer_starttls = false;
    Server::Options bad_auth;
    bad_auth.reject_auth = true;
    Server::Options other_token;
    // The server is told to expect a token other than kToken, which the client sends, so this
    // refusal comes from comparing tokens and not from a switch.
    other_token.token = "ya29.another-token";
    Server::Options bad_mail;
    bad_mail.reject_mail = true;
    Server::Options bad_rcpt;
    bad_rcpt.reject_rcpt = true;
    Server::Options deferred;
    deferred.defer_data = 1;
    Server::Options dropped;
    dropped.drop_after_data = 1;
    // An empty detail asks nothing of the client's wording, since an empty string is found in any
    // text; those rows check the kind and the prefix alone.
    const Case cases[] = {
        {"server without STARTTLS", no_tls, "STARTTLS", AppError::Kind::Network},
        {"authentication refused", bad_auth, "Login denied", AppError::Kind::Network},
        {"token not the account's", other_token, "Login denied", AppError::Kind::Network},
        {"sender refused with 550", bad_mail, "550 5.7.1 Sender address rejected", AppError::Kind::Provider},
        {"recipient refused with 550", bad_rcpt, "550 5.1.1 The email account that you tried to reach does not exist",
         AppError::Kind::Provider},
        {"message deferred with 451", deferred, "", AppError::Kind::Network},
        {"connection cut after the data", dropped, "", AppError::Kind::Network},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server server(c.options);
        auto r = send(server, draft({"a@example.com"}));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), c.kind);
        EXPECT_EQ(r.error().message().rfind("smtp send: ", 0), 0u) << r.error().message();
        EXPECT_NE(r.error().message().find(c.detail), std::string::npos) << r.error().message();
        // The cases include a deferral and a cut after the data, so a message must not be recorded
        // just because its text arrived.
        EXPECT_TRUE(server.messages().empty());
        // Without STARTTLS the client has to stop after reading the offer, not go on in plain
        // text. That leaves a single EHLO and no AUTH.
        if (!c.options.offer_starttls) {
            // The token never went out in the clear.
            EXPECT_TRUE(server.auth_strings().empty());
            EXPECT_EQ(verbs(server.commands()), std::vector<std::string>{"EHLO"});
        }
    }
}

TEST(SmtpSend, UntrustedCertificateFailsBeforeAuthentication) {
    Server server;
    test_support::TempDir dir;
    // A second authority that did not issue the server's certificate. Its directory is declared
    // first and so outlives it, which keeps the CA file in place during the send.
    test_support::TestCa other(dir.path(), "Another Test CA");
    // Calls smtp::send directly because the helper above would pass the server's own CA file and
    // the handshake would succeed.
    auto r = platform::runtime::block_on(
        smtp::send(kEmail, kToken, draft({"a@example.com"}), settings_for(server.port(), other.ca_file())));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AppError::Kind::Network);
    EXPECT_EQ(r.error().message().rfind("smtp send: ", 0), 0u) << r.error().message();
    EXPECT_TRUE(server.auth_strings().empty());
}

TEST(SmtpSend, NoServerListeningIsANetworkError) {
    namespace asio = boost::asio;
    std::uint16_t port;
    {
        asio::io_context io;
        // Port 0 lets the system pick a free port. The acceptor is closed at the end of this
        // block, which leaves a port number that nobody listens on, without fixing one in the
        // test.
        asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
        port = a.local_endpoint().port();
    }
    auto r = platform::runtime::block_on(smtp::send(kEmail, kToken, draft({"a@example.com"}), settings_for(port, "")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AppError::Kind::Network);
    EXPECT_EQ(r.error().message().rfind("smtp send: ", 0), 0u) << r.error().message();
}

// The provider sends with the address and token its credentials give.
class ProviderSend : public ::testing::Test {
protected:
    // One fixed time for both the provider's clock and its tokens, so the outcome does not depend
    // on when the test runs.
    static constexpr std::int64_t kNow = 1'700'000'000;

    // Builds a provider that talks to this fixture's server and fills in its state by hand, with
    // no login step. The signed_in flag decides only whether an account is set; the tokens are
    // there either way.
    std::shared_ptr<provider::gmail::GmailProvider> provider(bool signed_in) {
        core::config::AppConfig config;
        config.google_client_id = "client-id";
        auto settings = settings_for(server.port(), server.ca_file());
        settings.token_dir = dir.path();
        settings.clock = [] { return kNow; };
        auto p = std::make_shared<provider::gmail::GmailProvider>(std::move(config), std::nullopt, std::move(settings));
        // The last value lies 3600 past what the clock above returns, so the token is still
        // current for the send.
        p->tokens = provider::gmail::auth::Tokens{kToken, std::nullopt, kNow + 3600};
        if (signed_in) {
            // The account is written under its mutex, as the provider is already a complete,
            // shared object here.
            std::lock_guard lock(p->account_mutex);
            p->account = core::types::Account{core::types::AccountId(kEmail), kEmail, "Me"};
        }
        return p;
    }

    // GoogleTest builds a new fixture for each test, so the directory and the server's counts
    // start fresh. provider() reads both members.
    test_support::TempDir dir;
    Server server;
};

TEST_F(ProviderSend, SendsThroughTheSubmissionServer) {
    auto p = provider(true);
    auto r = platform::runtime::block_on(p->send_message(draft({"Jane <jane@example.com>"})));
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_EQ(server.messages().size(), 1u);
    // No address is passed to send_message, so the sender seen here can only come from the account
    // set in provider().
    EXPECT_EQ(server.messages()[0].mail_from, kEmail);
    EXPECT_EQ(server.messages()[0].rcpt_to, std::vector<std::string>{"jane@example.com"});
}

TEST_F(ProviderSend, WithoutAnAccountNothingIsSent) {
    // The tokens are still present, so it is the missing account that stops the send, and it does
    // so before a connection is opened.
    auto p = provider(false);
    auto r = platform::runtime::block_on(p->send_message(draft({"jane@example.com"})));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AppError::Kind::Auth);
    EXPECT_EQ(server.connections(), 0);
}

}  // namespace
