#include <zentrova/core/UrlRedaction.h>

#include <gtest/gtest.h>

using namespace zentrova;

TEST(UrlRedaction, HidesWhatLooksLikeACredentialWhateverItsCaseOrSpelling) {
    const struct {
        const char* url;
        const char* logged;
    } cases[] = {
        {"/?token=s3cret", "/?token=[redacted]"},
        {"/?TOKEN=s3cret", "/?TOKEN=[redacted]"},
        {"/assets/user/a.wav?a=1&Token=s3cret&b=2", "/assets/user/a.wav?a=1&Token=[redacted]&b=2"},
        {"/?access_token=x;api_key=y;sig=z", "/?access_token=[redacted];api_key=[redacted];sig=z"},
        {"/?client_secret=x&PassWord=y&Authorization=z&AUTH=w",
         "/?client_secret=[redacted]&PassWord=[redacted]&Authorization=[redacted]&AUTH=[redacted]"},
        {"/?%74oken=x&%54OKEN=y&%6Bey=z", "/?%74oken=[redacted]&%54OKEN=[redacted]&%6Bey=[redacted]"},
        {"/?x-auth+key=v", "/?x-auth+key=[redacted]"},
        {"/page#access_token=abc&state=1", "/page#access_token=[redacted]&state=1"},
        {"/?a=1#token=f", "/?a=1#token=[redacted]"},
        {"http://radio.example/live.mp3?listenerKey=k1", "http://radio.example/live.mp3?listenerKey=[redacted]"},
        {"https://user:pa55@radio.example:8443/s?x=1", "https://user:[redacted]@radio.example:8443/s?x=1"},
        {"ws://user@host:80/", "ws://user@host:80/"},
        {"ws://host:80/a@b?token=q", "ws://host:80/a@b?token=[redacted]"},
        // Nothing to hide.
        {"/assets/user/a%20b.wav", "/assets/user/a%20b.wav"},
        {"/?a=1&b=&token&=x&tok=en", "/?a=1&b=&token&=x&tok=en"},
        {"/token/key?page=2", "/token/key?page=2"},
        {"", ""},
        {"?", "?"},
        {"/?token=", "/?token=[redacted]"},
        {"/?%7=x&%zzkey=y", "/?%7=x&%zzkey=[redacted]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(redactUrlSecrets(c.url), c.logged) << c.url;
}
