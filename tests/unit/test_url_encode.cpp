#include <string>

#include <gtest/gtest.h>

#include "config/service_addresses.h"
#include "link/my_socket.h"
#include "platform/address_template.h"
#include "platform/url_encode.h"

TEST(UrlEncodeParam, EncodesQueryValues)
{
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"user01", "user01"},
        {"a+b", "a%2Bb"},
        {"a b", "a b"},
        {"a&b", "a%26b"},
        {" +&", " %2B%26"},
        // Visible ASCII other than "+", "&", "#" and "%" passes as it is.
        {"!~=?/", "!~=?/"},
        {"a#b", "a%23b"},
        {"a%41", "a%2541"},
        {"%#&+", "%25%23%26%2B"},
        {"\x7f", "%7f"},
        {"\t\n\r", "%09%0a%0d"},
        {std::string("a\0b", 3), "a%00b"},
        // GBK bytes of 张三, lower-case digits.
        {"\xD5\xC5\xC8\xFD", "%d5%c5%c8%fd"},
        {"\xFF\x80", "%ff%80"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UrlEncodeParam(c.in), c.out) << c.in;
}

TEST(FillAddressTemplate, TakesValuesInOrderAndNothingElse)
{
    EXPECT_EQ(FillAddressTemplate("V?U=%s&T=%s&B=%d", {"u", "t", "7"}), "V?U=u&T=t&B=7");
    EXPECT_EQ(FillAddressTemplate("100%%s", {"x"}), "100%s");
    // Conversions it does not know, a lone "%" at the end and conversions with no value left
    // stay as they stand; a value is never expanded again.
    EXPECT_EQ(FillAddressTemplate("%x%n%s-%s%", {"a"}), "%x%na-%s%");
    EXPECT_EQ(FillAddressTemplate("%s/%s", {"%s%n", "b"}), "%s%n/b");
    EXPECT_EQ(FillAddressTemplate("", {"a"}), "");
}

TEST(FillAddressTemplate, ExpandsTheValidateAddressOfADomainWithPercents)
{
    const ServiceAddresses a = BuildDomainAddresses("http://h/a%20b/", "Nuvaro/Track3/Default.aspx", true);
    EXPECT_EQ(FillAddressTemplate(a.validate, {"u%2B", "tok", "1234"}),
              "http://h/a%20b/Nuvaro/UserCenter/Validate.aspx?UserName=u%2B&Validate=tok&Version=1234");
    EXPECT_EQ(FillAddressTemplate(a.openUrl, {"Nuvaro/x.aspx?id=1"}),
              "http://h/a%20b/Nuvaro/Track3/Default.aspx?openUrl=Nuvaro/x.aspx?id=1");
}

TEST(FillRePassAddress, FillsTheTemplateLikeEveryOtherAddress)
{
    // A "%" of the domain is doubled in the template and must come back single; a "%s" of the
    // domain is part of the path, not the place of the password.
    struct Case {
        const char* domain;
        bool withParam;
        const char* address;
    } cases[] = {
        {"http://h/a%20b/", true, "http://h/a%20b/Nuvaro/Track/RePass.aspx?pwd=p%2B1&param=param"},
        {"http://h/a%sb/", true, "http://h/a%sb/Nuvaro/Track/RePass.aspx?pwd=p%2B1&param=param"},
        {"http://h/%%/", false, "http://h/%%/Nuvaro/Track/RePass.aspx?pwd=p%2B1"},
    };
    for (const Case& c : cases) {
        const ServiceAddresses a = BuildDomainAddresses(c.domain, "x", c.withParam);
        EXPECT_EQ(FillRePassAddress(a.rePass, "p%2B1"), c.address) << c.domain;
    }
}
