// SPDX-License-Identifier: MIT
#include "service/share_address.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using Kind = service::ShareAddress::Kind;

constexpr char Host[] = "node.ksong.example:8443";

// One row of the table: label names the generated test, typed is the text as entered, and kind,
// uid and shareId are what ReadShareAddress must return, with an empty string wherever the address
// names no such part.
struct AddressCase {
    const char* label;
    std::string typed;
    Kind kind;
    std::string uid;
    std::string shareId;
};

// Found by gtest through argument-dependent lookup; it prints only the row's label when a case
// fails, instead of gtest's byte dump of the whole struct.
void PrintTo(const AddressCase& c, std::ostream* os)
{
    *os << c.label;
}

// An empty fixture: each TEST_P below reads its row through GetParam.
class ShareAddressTable : public testing::TestWithParam<AddressCase> { };

TEST_P(ShareAddressTable, ReadsWhatTheAddressNames)
{
    // Refers to the row gtest stores for the test, so nothing is copied per case.
    const AddressCase& c = GetParam();
    // The same Host serves every row; only the typed text varies.
    service::ShareAddress read = service::ReadShareAddress(c.typed, Host);
    // A play page that carries no song id but has a uid reads as Homepage, and a uid given twice
    // with different values is refused outright rather than choosing one.
    EXPECT_EQ(read.kind, c.kind);
    EXPECT_EQ(read.uid, c.uid);
    EXPECT_EQ(read.shareId, c.shareId);
    // The window and the command line query what the address names, or the text as typed.
    EXPECT_EQ(service::UidOfTyped(c.typed, Host), c.uid.empty() ? c.typed : c.uid);
}

// The name generator turns each label into the test's name, so labels must stay unique and use
// only letters, digits and underscores. The %33 row checks that percent escapes are decoded before
// the uid is returned. The 257-character uid is refused. A decoded & or = is refused, as is a
// control byte.
INSTANTIATE_TEST_SUITE_P(Addresses, ShareAddressTable,
    testing::Values(AddressCase { "plain_uid", "6a0f3c21d9", Kind::NotAnAddress, "", "" },
        AddressCase { "uid_with_blanks_is_left_as_typed", " 6a0f3c21d9 ", Kind::NotAnAddress, "", "" },
        AddressCase { "homepage", "https://node.ksong.example/personal?uid=6a0f3c21d9&lang=zh", Kind::Homepage,
            "6a0f3c21d9", "" },
        AddressCase { "homepage_other_host_of_the_service", "https://www.ksong.example/personal?uid=6a0f3c21d9",
            Kind::Homepage, "6a0f3c21d9", "" },
        AddressCase { "homepage_bare_domain_and_port", "http://ksong.example:80/personal?uid=6a0f3c21d9",
            Kind::Homepage, "6a0f3c21d9", "" },
        AddressCase { "homepage_pasted_with_newline", "https://node.ksong.example/personal?uid=6a0f3c21d9\n",
            Kind::Homepage, "6a0f3c21d9", "" },
        AddressCase {
            "homepage_without_scheme", "node.ksong.example/personal?uid=6a0f3c21d9", Kind::Homepage, "6a0f3c21d9", "" },
        AddressCase { "homepage_upper_case_scheme_and_host", "HTTPS://NODE.KSONG.EXAMPLE/personal?uid=6a0f3c21d9",
            Kind::Homepage, "6a0f3c21d9", "" },
        AddressCase { "homepage_key_after_hash", "https://node.ksong.example/#/personal?uid=6a0f3c21d9", Kind::Homepage,
            "6a0f3c21d9", "" },
        AddressCase { "homepage_data_request",
            "https://node.ksong.example/cgi/fcgi-bin/"
            "kg_ugc_get_homepage?type=get_uinfo&start=1&num=10&share_uid=6a0f3c21d9",
            Kind::Homepage, "6a0f3c21d9", "" },
        AddressCase { "homepage_percent_encoded_uid", "https://node.ksong.example/personal?uid=6a0f%33c21d9",
            Kind::Homepage, "6a0f3c21d9", "" },
        AddressCase { "play_page", "https://node.ksong.example/play?s=Qx7Lm2pWv0", Kind::PlayPage, "", "Qx7Lm2pWv0" },
        AddressCase { "play_page_share_link",
            "https://node.ksong.example/play?s=Qx7Lm2pWv0&shareuid=6a0f3c21d9&from=app", Kind::PlayPage, "6a0f3c21d9",
            "Qx7Lm2pWv0" },
        AddressCase { "play_page_under_a_folder", "https://node.ksong.example/node/play?shareid=Qx7Lm2pWv0",
            Kind::PlayPage, "", "Qx7Lm2pWv0" },
        AddressCase { "play_page_without_song_but_uid", "https://node.ksong.example/play?uid=6a0f3c21d9",
            Kind::Homepage, "6a0f3c21d9", "" },
        AddressCase {
            "other_site", "https://videos.elsewhere.example/watch?uid=6a0f3c21d9", Kind::NotAnAddress, "", "" },
        AddressCase {
            "lookalike_suffix", "https://evilksong.example/personal?uid=6a0f3c21d9", Kind::NotAnAddress, "", "" },
        AddressCase { "service_name_inside_another_domain", "https://ksong.example.elsewhere.example/p?uid=6a0f3c21d9",
            Kind::NotAnAddress, "", "" },
        AddressCase { "other_scheme", "ftp://node.ksong.example/personal?uid=6a0f3c21d9", Kind::NotAnAddress, "", "" },
        AddressCase { "no_uid", "https://node.ksong.example/personal?lang=zh", Kind::NotAnAddress, "", "" },
        AddressCase { "empty_uid", "https://node.ksong.example/personal?uid=&x=1", Kind::NotAnAddress, "", "" },
        AddressCase { "uid_given_twice_differently", "https://node.ksong.example/personal?uid=aaa&uid=bbb",
            Kind::NotAnAddress, "", "" },
        AddressCase { "uid_with_query_characters", "https://node.ksong.example/personal?uid=a%26start%3D9",
            Kind::NotAnAddress, "", "" },
        AddressCase {
            "uid_with_control_byte", "https://node.ksong.example/personal?uid=a%1Bb", Kind::NotAnAddress, "", "" },
        AddressCase {
            "cut_percent_escape", "https://node.ksong.example/personal?uid=abc%4", Kind::NotAnAddress, "", "" },
        AddressCase {
            "blank_inside", "https://node.ksong.example/personal?uid=6a0f 3c21d9", Kind::NotAnAddress, "", "" },
        AddressCase { "not_an_address_at_all", "http://", Kind::NotAnAddress, "", "" },
        AddressCase {
            "uid_too_long", "https://node.ksong.example/p?uid=" + std::string(257, 'a'), Kind::NotAnAddress, "", "" }),
    [](const testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.label); });

// A row for host matching: read is true when ReadShareAddress takes the typed address as the
// service's, meaning any kind other than NotAnAddress.
struct HostCase {
    const char* label;
    const char* serviceHost;
    const char* typed;
    bool read;
};

void PrintTo(const HostCase& c, std::ostream* os)
{
    *os << c.label;
}

class ShareAddressHosts : public testing::TestWithParam<HostCase> { };

// A numeric or one-label host has no "other hosts of the service": only itself counts.
TEST_P(ShareAddressHosts, OnlyTheServiceCounts)
{
    // Unlike AddressCase, each row here brings its own service host.
    const HostCase& c = GetParam();
    service::ShareAddress read = service::ReadShareAddress(c.typed, c.serviceHost);
    // Only the kind is checked; uid and share id extraction are covered by ShareAddressTable.
    EXPECT_EQ(read.kind != Kind::NotAnAddress, c.read);
}

// loopback_other_port shows that the port is ignored for a numeric host too.
// same_last_labels_of_an_address shows that an IP address is not matched by its trailing parts the
// way a domain is. one_label_host_other shows that a subdomain of a one-label host is refused.
INSTANTIATE_TEST_SUITE_P(Hosts, ShareAddressHosts,
    testing::Values(HostCase { "loopback", "127.0.0.1:8443", "https://127.0.0.1:8443/play?s=demo500-0001", true },
        HostCase { "loopback_other_port", "127.0.0.1:8443", "https://127.0.0.1/personal?uid=demo500", true },
        HostCase { "other_address", "127.0.0.1:8443", "https://127.0.0.2:8443/personal?uid=demo500", false },
        HostCase { "same_last_labels_of_an_address", "127.0.0.1:8443", "https://9.0.0.1/personal?uid=demo500", false },
        HostCase { "one_label_host", "localhost", "https://localhost/personal?uid=demo500", true },
        HostCase { "one_label_host_other", "localhost", "https://other.localhost/personal?uid=demo500", false }),
    [](const testing::TestParamInfo<HostCase>& info) { return std::string(info.param.label); });

} // namespace
