// Connect strings and the stored password verifier.
#include "db_test_support.h"

namespace nelvo::test {
namespace {

// The key matches in any letter case and may have a space before it, but must be the whole word:
// PWDX is not PWD. The value runs from the first '=' to the next ';' or the end, with its spaces
// and letter case kept, so "PWD=a=b" gives "a=b". Without a PWD part the result is empty, the same
// as for "PWD=".
TEST(PasswordOf, TakesThePwdPartAsWritten) {
    const struct {
        const char* connect;
        const char* password;
    } cases[] = {
        {"MS Access;PWD=abcd", "abcd"},
        {"MS Access;pwd=AbCd", "AbCd"},
        {"MS Access;Pwd= a b ", " a b "},
        {"MS Access;PWD=a=b", "a=b"},
        {"MS Access;PWD=", ""},
        {"MS Access", ""},
        {"", ""},
        {"PWD=first;MS Access", "first"},
        {"MS Access;DATABASE=C:\\x.mdb;PWD=y", "y"},
        {"MS Access; PWD=z", "z"},
        {"MS Access;PWDX=no", ""},
        {"MS Access;PWD=סוד", "סוד"},
    };
    for (const auto& c : cases) EXPECT_EQ(db::passwordOf(c.connect), c.password) << c.connect;
}

TEST(PasswordVerifier, MatchesPublishedPbkdf2Sha256Vectors) {
    // PBKDF2-HMAC-SHA256, password "password", salt "salt", 32 bytes (RFC 7914 style vectors).
    const std::string one = "pbkdf2_sha256$1$salt$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=";
    // The parts between the '$' signs are the algorithm, the iteration count, the salt as plain
    // text and the 32-byte hash in Base64, which takes 44 characters with its one '='.
    const std::string many = "pbkdf2_sha256$4096$salt$xeR41ZKIyEGqUw22hFxMjZYok6ABzk4RpJY4c6qYE0o=";
    for (const std::string& v : {one, many}) {
        // The exact password matches, while a change of letter case, a missing last letter and no
        // password at all must each fail.
        EXPECT_TRUE(db::checkPasswordVerifier("password", v)) << v;
        EXPECT_FALSE(db::checkPasswordVerifier("Password", v)) << v;
        EXPECT_FALSE(db::checkPasswordVerifier("passwor", v)) << v;
        EXPECT_FALSE(db::checkPasswordVerifier("", v)) << v;
    }
    // The iteration count and the salt are part of the verifier.
    EXPECT_FALSE(
        db::checkPasswordVerifier("password", "pbkdf2_sha256$2$salt$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs="));
    EXPECT_FALSE(
        db::checkPasswordVerifier("password", "pbkdf2_sha256$1$Salt$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs="));
}

// Most entries are the one-iteration verifier for "password" with a single part spoiled, and they
// are checked with that very password. A false can then come only from the format being refused,
// not from a wrong password. The second entry shows that a bare password stored in place of a
// verifier doesn't match itself.
TEST(PasswordVerifier, RejectsMalformedVerifiers) {
    const char* bad[] = {
        "",
        "password",
        "pbkdf2_sha256$1$salt",
        "pbkdf2_sha1$1$salt$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=",
        "pbkdf2_sha256$0$salt$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=",
        "pbkdf2_sha256$-1$salt$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=",
        "pbkdf2_sha256$1x$salt$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=",
        "pbkdf2_sha256$99999999999$salt$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=",
        "pbkdf2_sha256$1$salt$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs",
        "pbkdf2_sha256$1$salt$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4X!=",
        "pbkdf2_sha256$1$salt$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=$",
        "pbkdf2_sha256$1$salt$",
        "pbkdf2_sha256$1$salt$AAAA",
    };
    for (const char* v : bad) EXPECT_FALSE(db::checkPasswordVerifier("password", v)) << v;
}

TEST(PasswordVerifier, RoundTripsWithAFreshSaltEachTime) {
    // The empty password must work like any other, and "a$b;c=d" holds the separators of both the
    // verifier and the connect string.
    for (const std::string& password :
         std::vector<std::string>{"abcd", "", "סיסמה", "a$b;c=d", std::string(200, 'p')}) {
        const std::string v = db::makePasswordVerifier(password, 1000);
        // This prefix is 19 characters long: 13 for the name, 4 for the count and two '$' signs.
        // The next line cuts the salt out from index 19 up to the following '$', so another
        // iteration count may need another offset.
        EXPECT_EQ(v.rfind("pbkdf2_sha256$1000$", 0), 0u) << v;
        const std::string salt = v.substr(19, v.find('$', 19) - 19);
        EXPECT_GE(salt.size(), 8u);
        EXPECT_TRUE(db::checkPasswordVerifier(password, v));
        EXPECT_FALSE(db::checkPasswordVerifier(password + "x", v));
        EXPECT_NE(db::makePasswordVerifier(password, 1000), v) << "each verifier has its own salt";
    }
}

TEST(PasswordVerifier, AMatchRememberedForSpeedLetsNoOtherPasswordIn) {
    // More verifiers than are remembered, each checked twice with its own password and
    // with near misses after it matched.
    std::vector<std::pair<std::string, std::string>> pairs;
    // Few iterations keep the 40 verifiers quick to make; the count has no bearing on what is
    // tested.
    for (int i = 0; i < 40; ++i) {
        const std::string password = "pw" + std::to_string(i);
        pairs.emplace_back(password, db::makePasswordVerifier(password, 50));
    }
    // The second round meets verifiers that already matched in the first, whether or not their
    // match is still remembered.
    for (int round = 0; round < 2; ++round) {
        for (const auto& [password, verifier] : pairs) {
            // The right password goes first, so that the near misses after it are tried just when
            // a match may be remembered. For "pw7" they are "PW7" and "pw7 ".
            EXPECT_TRUE(db::checkPasswordVerifier(password, verifier));
            EXPECT_FALSE(db::checkPasswordVerifier("PW" + password.substr(2), verifier));
            EXPECT_FALSE(db::checkPasswordVerifier(password + " ", verifier));
            // A right password with another pair's verifier: the first pair's, or the last pair's
            // when the first is the one being checked.
            EXPECT_FALSE(db::checkPasswordVerifier(password, pairs.front().second == verifier ? pairs.back().second
                                                                                              : pairs.front().second));
        }
    }
}

class DatabasePasswordTest : public DatabaseTest {};

TEST_F(DatabasePasswordTest, SetPasswordProtectsReplacesAndClears) {
    const std::string path = make("C:\\data\\invoices.mdb", "CREATE TABLE T (x INTEGER); INSERT INTO T VALUES (1);");

    db::setDatabasePassword(path, "Kf3!");
    EXPECT_EQ(open(path, "MS Access;PWD=Kf3!").rowCount("T"), 1);
    EXPECT_EQ(failureOf([&] { open(path, "MS Access;PWD=kf3!"); }).number(), db::dberr::NotValidPassword);
    // Searches the raw bytes of the file, so the password would be found in any table or leftover
    // page.
    EXPECT_FALSE(contains(readFile(native(path)), "Kf3!")) << "the file keeps a verifier, not the password";

    // Replacing a password needs only the path, not the old password. The old one stops working at
    // once.
    db::setDatabasePassword(path, "Q9q9");
    EXPECT_EQ(failureOf([&] { open(path, "MS Access;PWD=Kf3!"); }).number(), db::dberr::NotValidPassword);
    EXPECT_EQ(open(path, "MS Access;PWD=Q9q9").rowCount("T"), 1);
    // The new verifier took the place of the old row; a second row was not added.
    EXPECT_EQ(rows(path, "SELECT count(*) FROM MSysDbProperties"), std::vector<std::string>{"1"});

    // An empty password takes the protection away. Were it stored as a verifier for "", the
    // password "anything" would be refused on the next line.
    db::setDatabasePassword(path, "");
    EXPECT_EQ(open(path, "MS Access;PWD=anything").rowCount("T"), 1);

    EXPECT_EQ(failureOf([&] { db::setDatabasePassword("C:\\data\\none.mdb", "x"); }).number(),
              db::dberr::CouldNotFindFile);
    // Setting a password must not create the file it failed to find, nor, as checked below, write
    // into an empty one.
    EXPECT_FALSE(std::filesystem::exists(native("C:\\data\\none.mdb")));
    prefix.write(native("C:\\data\\empty.mdb"), "");
    EXPECT_EQ(failureOf([&] { db::setDatabasePassword("C:\\data\\empty.mdb", "x"); }).number(),
              db::dberr::UnrecognizedFormat);
    EXPECT_EQ(std::filesystem::file_size(native("C:\\data\\empty.mdb")), 0u);
}

// The salt and the iteration count are read from the stored text, so a verifier with a short salt
// and a count chosen elsewhere works as it is.
TEST_F(DatabasePasswordTest, VerifierWrittenByAnotherToolIsAccepted) {
    const std::string path =
        make("C:\\data\\users.mdb",
             "CREATE TABLE MSysDbProperties (Name TEXT PRIMARY KEY, Value TEXT);"
             "INSERT INTO MSysDbProperties VALUES "
             "('Password', 'pbkdf2_sha256$4096$salt$xeR41ZKIyEGqUw22hFxMjZYok6ABzk4RpJY4c6qYE0o=');");
    EXPECT_TRUE(open(path, "MS Access;PWD=password").isOpen());
    EXPECT_EQ(failureOf([&] { open(path, "MS Access;PWD=drowssap"); }).number(), db::dberr::NotValidPassword);
}

TEST_F(DatabasePasswordTest, PasswordNeverAppearsInAnyDescription) {
    const std::string secret = "S3cr";
    const std::string connect = "MS Access;PWD=" + secret;
    const std::string good = make("C:\\data\\good.mdb", "CREATE TABLE T (x INTEGER NOT NULL UNIQUE);");
    // The stored password differs from the secret, so both opens of this file below fail at the
    // password check. The other two fail because the file is missing or is junk.
    db::setDatabasePassword(good, "other");
    prefix.write(native("C:\\data\\junk.mdb"), std::string(512, 'j'));

    std::vector<Failure> failures;
    failures.push_back(failureOf([&] { ws.OpenDatabase("C:\\data\\missing.mdb", false, false, connect); }));
    failures.push_back(failureOf([&] { ws.OpenDatabase("C:\\data\\junk.mdb", false, false, connect); }));
    failures.push_back(failureOf([&] { ws.OpenDatabase(good, false, false, connect); }));
    failures.push_back(failureOf([&] { ws.OpenDatabase(good, true, true, connect); }));
    for (const Failure& f : failures) {
        // Makes sure that each open did fail; a description without the secret would prove nothing
        // otherwise.
        EXPECT_NE(f.number(), 0);
        EXPECT_FALSE(contains(f.description(), secret)) << f.description();
        EXPECT_FALSE(contains(f.what(), secret)) << f.what();
    }
}

}  // namespace
}  // namespace nelvo::test
