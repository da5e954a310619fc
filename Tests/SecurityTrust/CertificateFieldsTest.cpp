// Reading certificates that the openssl program made.

#include "Security/Certificate/CertificateFields.h"
#include "Security/Certificate/DERReader.h"
#include "Tests/Support/Fixtures.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using kf::readCertificateFields;
using kf::test::Authority;
using kf::test::Bundle;
using kf::test::BundleOptions;
using kf::test::Bytes;
using kf::test::EmailPlace;
using kf::test::KeyKind;
using kf::test::mustRun;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string hexadecimal(std::span<const std::uint8_t> bytes)
{
    std::string text;
    for (const std::uint8_t byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

std::string openssl(const Bytes& der, std::vector<std::string> what)
{
    const auto file = std::filesystem::temp_directory_path() / ("fields-" + std::to_string(::getpid()) + ".der");
    kf::test::writeFile(file, std::span<const std::uint8_t>(der));
    std::vector<std::string> command = {"openssl", "x509", "-inform", "DER", "-in", file, "-noout"};
    command.insert(command.end(), what.begin(), what.end());
    std::string output = mustRun(command);
    std::filesystem::remove(file);
    return output;
}

class CertificateFieldsTest : public ::testing::Test {
protected:
    /// A self-signed certificate whose name and extensions are given in openssl's configuration form.
    Bytes selfSigned(const std::string& distinguishedName, const std::string& extensions,
        const std::string& stringMask = "utf8only", const std::string& serial = "1")
    {
        const auto directory = authority().directory();
        const auto configuration = directory / "self.cnf";
        kf::test::writeFile(configuration,
            "[req]\ndistinguished_name=dn\nprompt=no\nx509_extensions=ext\nstring_mask=" + stringMask + "\n[dn]\n"
                + distinguishedName + "\n[ext]\n" + extensions + "\n");
        mustRun({"openssl", "req", "-x509", "-utf8", "-new", "-config", configuration, "-key", directory / "root.key",
            "-set_serial", serial, "-outform", "DER", "-out", directory / "self.der"});
        return kf::test::readFile(directory / "self.der");
    }

    static Authority& authority()
    {
        static Authority authority;
        return authority;
    }
};

TEST_F(CertificateFieldsTest, ReadsWhatOpenSSLReads)
{
    BundleOptions options;
    options.emailPlace = EmailPlace::both;
    const Bundle bundle = authority().issue(options);

    const auto fields = readCertificateFields(bundle.leaf);

    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->commonName, "Ada Example");
    EXPECT_EQ(fields->label, "Ada Example");
    EXPECT_THAT(fields->emailAddresses, ElementsAre("ada@orvane.example", "ada@orvane.example"));
    EXPECT_EQ(fields->alias(), "ada@orvane.example");
    EXPECT_FALSE(fields->isCA);
    EXPECT_EQ(fields->notBefore, 1577836800);
    EXPECT_EQ(fields->notAfter, 2493072000);
    std::string serial = openssl(bundle.leaf, {"-serial"});
    serial = serial.substr(serial.find('=') + 1);
    serial.pop_back();
    std::ranges::transform(serial, serial.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_THAT(hexadecimal(fields->serial), ::testing::EndsWith(serial));
    EXPECT_EQ(fields->serial[0], 0x02) << "with its tag";
}

TEST_F(CertificateFieldsTest, IssuerIsTheIssuersSubject)
{
    const auto root = authority().root();
    const auto issuer = authority().issuer();
    const auto rootFields = readCertificateFields(root);
    const auto issuerFields = readCertificateFields(issuer);
    ASSERT_TRUE(rootFields);
    ASSERT_TRUE(issuerFields);
    EXPECT_TRUE(std::ranges::equal(issuerFields->issuer, rootFields->subject));
    EXPECT_TRUE(std::ranges::equal(rootFields->issuer, rootFields->subject));
    EXPECT_TRUE(issuerFields->isCA);
    EXPECT_TRUE(rootFields->isCA);
    EXPECT_GE(rootFields->subject.data(), root.data()) << "points into the bytes given";
    EXPECT_LT(rootFields->subject.data(), root.data() + root.size());
    const std::string printed = openssl(root, {"-ext", "subjectKeyIdentifier"});
    std::string identifier;
    for (const char character : hexadecimal(rootFields->subjectKeyIdentifier))
        identifier += static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
    for (std::size_t place = identifier.size() - 2; place > 0; place -= 2)
        identifier.insert(place, ":");
    EXPECT_THAT(printed, HasSubstr(identifier));
}

class KeyIdentifierTest : public CertificateFieldsTest, public ::testing::WithParamInterface<KeyKind> { };

TEST_P(KeyIdentifierTest, IsTheOneThatNSSGivesThePrivateKey)
{
    BundleOptions options;
    options.key = GetParam();
    const Bundle bundle = authority().issue(options);
    const std::string database = authority().directory() / ("nss" + std::to_string(static_cast<int>(GetParam())));
    std::filesystem::create_directory(database);
    mustRun({"certutil", "-N", "-d", "sql:" + database, "--empty-password"});
    mustRun({"pk12util", "-i", bundle.file, "-d", "sql:" + database, "-W", options.passphrase, "-K", ""});

    const std::string keys = mustRun({"certutil", "-K", "-d", "sql:" + database});

    const auto fields = readCertificateFields(bundle.leaf);
    ASSERT_TRUE(fields);
    EXPECT_THAT(keys, HasSubstr(hexadecimal(fields->keyId)));
}

INSTANTIATE_TEST_SUITE_P(Kinds, KeyIdentifierTest,
    ::testing::Values(KeyKind::rsa2048, KeyKind::rsa4096, KeyKind::p256, KeyKind::p384, KeyKind::p521));

TEST_F(CertificateFieldsTest, KeysOfOtherKindsHaveAnIdentifierToo)
{
    for (const KeyKind kind : {KeyKind::ed25519, KeyKind::rsaPSS}) {
        BundleOptions options;
        options.key = kind;
        const auto leaf = authority().issue(options).leaf;
        const auto fields = readCertificateFields(leaf);
        ASSERT_TRUE(fields);
        EXPECT_NE(fields->keyId, decltype(fields->keyId){});
    }
}

TEST_F(CertificateFieldsTest, NamesInEveryStringTypeBecomeUTF8)
{
    // OpenSSL's bit masks of the types, and a text that each can hold.
    const std::vector<std::pair<std::string, std::string>> types = {
        {"MASK:0x0002", "Zoe Example"},                      // PrintableString
        {"MASK:0x0004", "Zo\u00eb Example"},                 // T61String, as ISO 8859-1
        {"MASK:0x0010", "zoe@example"},                      // IA5String
        {"MASK:0x0100", "Zo\u00eb \u540d \U0001F511 "},      // UniversalString
        {"MASK:0x0800", "Zo\u00eb \u540d\u524d"},            // BMPString
        {"MASK:0x2000", "Zo\u00eb \u540d\u524d \U0001F511"}, // UTF8String
    };
    for (const auto& [mask, text] : types) {
        std::string trimmed = text;
        while (trimmed.ends_with(' '))
            trimmed.pop_back();
        const Bytes der = selfSigned("CN=" + text, "basicConstraints=CA:FALSE", mask);
        const auto fields = readCertificateFields(der);
        ASSERT_TRUE(fields) << mask;
        EXPECT_EQ(fields->commonName, trimmed) << mask;
    }
}

TEST_F(CertificateFieldsTest, LabelFallsBackFromCommonNameToSerialNumber)
{
    const auto label = [&](const std::string& name) {
        const Bytes der = selfSigned(name, "basicConstraints=CA:FALSE");
        const auto fields = readCertificateFields(der);
        return fields ? fields->label : "unreadable";
    };
    EXPECT_EQ(label("O=Collegium\nOU=Registry\nCN=Ada"), "Ada");
    EXPECT_EQ(label("O=Collegium\nOU=Registry"), "Registry");
    EXPECT_EQ(label("O=Collegium\nC=CH"), "Collegium");
    for (const std::string serial : {"01", "7F02", "FF03"}) {
        const Bytes nameless = selfSigned("C=CH", "basicConstraints=CA:FALSE", "utf8only", "0x" + serial);
        const auto fields = readCertificateFields(nameless);
        ASSERT_TRUE(fields);
        EXPECT_EQ(fields->label, serial);
        EXPECT_THAT(fields->commonName, IsEmpty());
        EXPECT_THAT(fields->alias(), IsEmpty());
    }
}

TEST_F(CertificateFieldsTest, OfSeveralCommonNamesTheLastOneCounts)
{
    const Bytes der = selfSigned("0.CN=General\n1.CN=Particular", "basicConstraints=CA:FALSE");
    const auto fields = readCertificateFields(der);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->commonName, "Particular");
}

TEST_F(CertificateFieldsTest, AddressesOfTheSubjectComeBeforeAlternativeNames)
{
    const Bytes der = selfSigned("0.emailAddress=first@x.example\n1.emailAddress=second@x.example\nCN=Ada",
        "subjectAltName=DNS:x.example,email:third@x.example,URI:https://x.example,email:first@x.example");
    const auto fields = readCertificateFields(der);
    ASSERT_TRUE(fields);
    EXPECT_THAT(fields->emailAddresses,
        ElementsAre("first@x.example", "second@x.example", "third@x.example", "first@x.example"));
}

TEST_F(CertificateFieldsTest, ReadsDatesFarFromNow)
{
    BundleOptions options;
    options.notBefore = "19500101000000Z";
    options.notAfter = "99991231235959Z";
    const auto leaf = authority().issue(options).leaf;
    const auto fields = readCertificateFields(leaf);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->notBefore, -631152000);
    EXPECT_EQ(fields->notAfter, 253402300799);
}

TEST_F(CertificateFieldsTest, RefusesWhatIsNotExactlyOneCertificate)
{
    const Bytes root = authority().root();
    Bytes followed = root;
    followed.push_back(0);
    Bytes twice = root;
    twice.insert(twice.end(), root.begin(), root.end());
    const Bytes pem = kf::test::readFile(authority().rootFile());
    const Bytes key = authority().issue().privateKey;
    for (const Bytes& bytes : {Bytes{}, Bytes{0x30}, Bytes{0x30, 0x00}, followed, twice, pem, key, Bytes(5000, 0x30)}) {
        const auto fields = readCertificateFields(bytes);
        EXPECT_EQ(fields.status(), errSecUnknownFormat) << bytes.size();
    }
}

/// The last place of `from` holds `to`, which is as long.
Bytes changed(Bytes der, const Bytes& from, const Bytes& to)
{
    const auto place = std::find_end(der.begin(), der.end(), from.begin(), from.end());
    if (place == der.end() || from.size() != to.size())
        throw std::runtime_error("a fixture lacks what is to be changed in it");
    std::copy(to.begin(), to.end(), place);
    return der;
}

TEST_F(CertificateFieldsTest, PartsOfOddFormSayNothing)
{
    const Bytes der = selfSigned("CN=Ada", "subjectAltName=email:a@b.c\nbasicConstraints=critical,CA:TRUE", "MASK:0x2");
    const auto fields = readCertificateFields(der);
    ASSERT_TRUE(fields) << fields.status();
    EXPECT_EQ(fields->commonName, "Ada");
    EXPECT_THAT(fields->emailAddresses, ElementsAre("a@b.c"));
    EXPECT_TRUE(fields->isCA);
    const Bytes constructedName = changed(der, {0x13, 0x03, 'A', 'd', 'a'}, {0x33, 0x03, 'A', 'd', 'a'});
    EXPECT_EQ(readCertificateFields(constructedName)->commonName, "");
    const Bytes constructedAddress =
        changed(der, {0x81, 0x05, 'a', '@', 'b', '.', 'c'}, {0xA1, 0x05, 'a', '@', 'b', '.', 'c'});
    EXPECT_THAT(readCertificateFields(constructedAddress)->emailAddresses, IsEmpty());
    const Bytes notCA = changed(der, {0x30, 0x03, 0x01, 0x01, 0xFF}, {0x30, 0x03, 0x01, 0x01, 0x00});
    EXPECT_FALSE(readCertificateFields(notCA)->isCA);
}

TEST_F(CertificateFieldsTest, RefusesNamesWithoutContentAndKeysOfOddBits)
{
    const Bytes der = selfSigned("CN=Ada", "", "MASK:0x2");
    const Bytes name = {0x31, 0x0C, 0x30, 0x0A, 0x06, 0x03, 0x55, 0x04, 0x03, 0x13, 0x03, 'A', 'd', 'a'};
    const Bytes withEmpty = {0x31, 0x00, 0x31, 0x0A, 0x30, 0x08, 0x06, 0x03, 0x55, 0x04, 0x03, 0x13, 0x01, 'A'};
    EXPECT_EQ(readCertificateFields(changed(der, name, withEmpty)).status(), errSecUnknownFormat);
    const Bytes key = authority().issue().leaf;
    EXPECT_EQ(readCertificateFields(changed(key, {0x03, 0x42, 0x00, 0x04}, {0x03, 0x42, 0x01, 0x04})).status(),
        errSecUnknownFormat);
}

TEST_F(CertificateFieldsTest, RefusesEveryTruncation)
{
    const Bytes root = authority().root();
    for (std::size_t length = 0; length < root.size(); ++length)
        EXPECT_FALSE(readCertificateFields(std::span(root).first(length))) << length;
}

TEST_F(CertificateFieldsTest, RefusesLengthsThatAreNotDER)
{
    const Bytes root = authority().root();
    ASSERT_EQ(root[1], 0x82) << "two bytes of length";
    Bytes indefinite = root;
    indefinite.erase(indefinite.begin() + 2, indefinite.begin() + 4);
    indefinite[1] = 0x80;
    indefinite.insert(indefinite.end(), {0, 0});
    EXPECT_FALSE(readCertificateFields(indefinite));
    Bytes wordy = root;
    wordy[1] = 0x83;
    wordy.insert(wordy.begin() + 2, 0);
    EXPECT_FALSE(readCertificateFields(wordy));
}

TEST_F(CertificateFieldsTest, SurvivesEveryFlippedByte)
{
    BundleOptions options;
    options.emailPlace = EmailPlace::both;
    const Bytes leaf = authority().issue(options).leaf;
    std::size_t refused = 0;
    for (std::size_t place = 0; place < leaf.size(); ++place) {
        for (const unsigned flip : {0x01U, 0x80U, 0xFFU}) {
            Bytes damaged = leaf;
            damaged[place] = static_cast<std::uint8_t>(damaged[place] ^ flip);
            const auto fields = readCertificateFields(damaged);
            refused += fields ? 0U : 1U;
        }
    }
    EXPECT_GT(refused, leaf.size() / 4) << "damage of the structure is noticed";
}

TEST(DERReader, TakesDefiniteShortestLengthsOnly)
{
    const auto next = [](const std::vector<std::uint8_t>& bytes) { return kf::DERReader(bytes).next(); };
    const std::vector<std::uint8_t> followed = {0x30, 0x02, 0x05, 0x00, 0x01};
    const auto element = next(followed);
    ASSERT_TRUE(element);
    EXPECT_TRUE(element->is(kf::der::sequence));
    EXPECT_TRUE(element->constructed);
    EXPECT_THAT(element->content, ElementsAre(0x05, 0x00));
    EXPECT_EQ(element->whole.size(), 4U);
    EXPECT_FALSE(next({}));
    EXPECT_FALSE(next({0x30}));
    EXPECT_FALSE(next({0x30, 0x03, 0x05, 0x00})) << "runs past the end";
    EXPECT_FALSE(next({0x30, 0x80, 0x05, 0x00, 0x00, 0x00})) << "indefinite";
    EXPECT_FALSE(next({0x30, 0x81, 0x02, 0x05, 0x00})) << "longer than needed";
    EXPECT_FALSE(next({0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF})) << "absurd";
}

TEST(DERReader, StaysWhereTheTagDiffers)
{
    const std::vector<std::uint8_t> bytes = {0xA1, 0x00, 0x02, 0x01, 0x07};
    kf::DERReader reader(bytes);
    EXPECT_FALSE(reader.nextContext(0));
    EXPECT_FALSE(reader.next(kf::der::integer));
    EXPECT_TRUE(reader.nextContext(1));
    EXPECT_TRUE(reader.next(kf::der::integer));
    EXPECT_TRUE(reader.atEnd());
}

TEST(Digests, AreTheStandardOnes)
{
    const std::vector<std::uint8_t> abc = {'a', 'b', 'c'};
    EXPECT_EQ(hexadecimal(kf::sha1(abc)), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hexadecimal(kf::sha256(abc)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hexadecimal(kf::sha1({})), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

} // namespace
