/*
 * Uploads a small JPEG through upload_image to an in-process fake of the two image hosts, catbox
 * and imgbb, and checks what was sent, what came back and how failures are worded. A successful
 * upload runs in two steps: the file is posted to the service, then the returned link is
 * downloaded and its content checked before the link is handed to the caller. UploaderTest holds
 * the shared server, download recorder and options, and a test scripts a bad reply for one of the
 * steps before it calls upload_image. Failures of the first step surface as UploadError, those of
 * the second as ImageDeliveryError.
 */
#include "app/instagram/uploader.hpp"
#include "app/logging/security.hpp"

#include "app/content/images.hpp"

#include "tests/support/dropping_proxy.hpp"
#include "tests/support/fake_image_host.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_paths.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vips/vips8>

#include <filesystem>

namespace vtrv::instagram::uploader {
namespace {

namespace fs = std::filesystem;
using test::FakeImageHost;
using ::testing::HasSubstr;
using ::testing::Not;

// The fake host is built with this key and refuses another one, as the "wrong key" case below
// shows. It is also the default key of upload_fails, so tests that aren't about keys get past that
// check.
const std::string KEY = "imgbb-test-key-0123456789";

// Images go through read_text as well, so the returned string holds raw bytes and may contain
// NULs. Compare it as a std::string, not as a C string.
std::string fixture(const std::string& name) {
  return test::read_text(fs::path(VITROVA_TEST_DATA) / "instagram" / name);
}

// A new fixture object is built for each test, so upload counts and scripted replies start afresh
// and tests can run in any order.
class UploaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host has to be running before its addresses are copied into options below.
    host.start();
    jpeg = fixture("post.jpg");
    test::write_text(dir / "01.jpg", jpeg);
    path = (dir / "01.jpg").string();
    options.origins.catbox_api = host.catbox_api();
    options.origins.imgbb_api = host.imgbb_api();
    options.download = download.function();
  }

  // Runs an upload that has to fail and returns a copy of the exception, so that the test can
  // check its text and status afterwards. An exception of an unrelated type isn't caught here and
  // fails the test by itself. If nothing is thrown, the failure is recorded and a placeholder
  // error is returned, which lets the remaining checks of the test still run.
  template <typename Error>
  Error upload_fails(std::string_view service = "catbox", std::string_view key = KEY) {
    try {
      upload_image(path, service, key, options);
    } catch (const Error& e) {
      return e;
    }
    ADD_FAILURE() << "no error";
    return Error("");
  }

  // Members are destroyed in reverse order: options, which holds the download function, goes
  // before download, and the directory goes last.
  test::TempDir dir;
  FakeImageHost host{KEY};
  test::LoopbackDownload download;
  std::string jpeg;
  std::string path;
  UploadOptions options;
};

// Covers the plain successful path on both sides: the form that the host received, and the
// download that upload_image made of the resulting link.
TEST_F(UploaderTest, CatboxUploadsTheFileAsMultipartAndVerifiesTheDelivery) {
  const std::string url = upload_image(path, "catbox", "", options);

  ASSERT_EQ(host.uploads().size(), 1u);
  const auto upload = host.uploads()[0];
  EXPECT_EQ(url, upload.url);  // the trailing line break is gone
  EXPECT_EQ(upload.service, "catbox");
  EXPECT_EQ(upload.filename, "01.jpg");
  EXPECT_EQ(upload.content_type, "image/jpeg");
  EXPECT_EQ(upload.bytes, jpeg);
  const auto request = host.uploads_log().all().at(0);
  EXPECT_EQ(request.target, "/user/api.php");
  ASSERT_NE(request.field("reqtype"), nullptr);
  EXPECT_EQ(request.field("reqtype")->content, "fileupload");
  EXPECT_EQ(request.header("User-Agent"), "Vitrova/1.0.0");

  // The verification is a real download with the size cap, time-out and agent.
  ASSERT_EQ(download.calls().size(), 1u);
  const auto call = download.calls()[0];
  EXPECT_EQ(call.url, url);
  // The cap is 8 * 1024 * 1024 bytes, or 8 MiB.
  EXPECT_EQ(call.max_bytes, 8'388'608u);
  EXPECT_EQ(call.timeout, std::chrono::seconds(25));
  ASSERT_EQ(call.headers.size(), 1u);
  EXPECT_EQ(call.headers[0].name, "User-Agent");
  EXPECT_EQ(call.headers[0].value, "Vitrova/1.0.0");
  // The recorder shows what was asked for, while this shows that the request really reached the
  // host.
  EXPECT_EQ(host.deliveries_log().size(), 1u);
}

// The service name is compared exactly, including case: "IMGBB" goes to catbox too.
TEST_F(UploaderTest, AnyHostNameButImgbbMeansCatbox) {
  for (const std::string_view service : {"catbox", "IMGBB", "", "imgur"}) {
    upload_image(path, service, KEY, options);
  }
  for (const auto& upload : host.uploads()) {
    EXPECT_EQ(upload.service, "catbox");
  }
  // Without this count, the loop above would also pass if no upload had arrived.
  EXPECT_EQ(host.uploads().size(), 4u);
}

// A 404 on a link that catbox has just returned is taken as a deleted image. The uploader then
// changes the bytes of the file, uploads it again and returns the second link.
TEST_F(UploaderTest, CatboxDeletedLinkIsReplacedOnceByAFreshCopy) {
  test::LogCapture log("services.uploader");
  // Index 0 is the first delivery, so the check of the second link gets the host's normal answer.
  host.script_delivery(0, {.status = 404, .body = "<html>404</html>", .content_type = "text/html"});

  const std::string url = upload_image(path, "catbox", "", options);

  const auto uploads = host.uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(url, uploads[1].url);
  EXPECT_EQ(uploads[0].bytes, jpeg);
  // The fresh copy is the file with one comment segment after FF D8.
  const std::string& fresh = uploads[1].bytes;
  // The added bytes are 2 for the marker, 2 for the length and 40 for the text, which is
  // "Vitrova-" (8) plus 32 hex digits. The original image therefore continues at offset 2 + 2 + 2
  // + 40 = 46.
  ASSERT_EQ(fresh.size(), jpeg.size() + 2 + 2 + 40);
  EXPECT_EQ(fresh.substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(fresh.substr(2, 2), "\xFF\xFE");
  // A JPEG segment length counts its own two bytes but not the marker: 2 + 40 = 42 = 0x2A, high
  // byte first. The explicit size of 2 is needed because a C string would end at the leading zero
  // byte.
  EXPECT_EQ(fresh.substr(4, 2), std::string("\x00\x2A", 2));
  EXPECT_EQ(fresh.substr(6, 8), "Vitrova-");
  EXPECT_EQ(fresh.substr(14, 32).find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(fresh.substr(46), jpeg.substr(2));
  EXPECT_NE(log.text().find("Catbox silinmiş görsel bağlantısı döndürdü; yeni bağlantı oluşturuluyor."),
            std::string::npos);
}

// The hex digits have to change from call to call. Two equal copies would give the host the same
// bytes again, which defeats the purpose of a fresh copy.
TEST_F(UploaderTest, FreshCopiesDifferFromEachOther) {
  EXPECT_NE(detail::fresh_copy(jpeg), detail::fresh_copy(jpeg));
}

// Both links answer 404 here, so the sequence is upload, 404, fresh copy, 404, error. The count of
// 2 proves that the replacement can't loop.
TEST_F(UploaderTest, ASecondDeletedLinkIsNotRetriedAgain) {
  host.script_all_deliveries({.status = 404, .body = "gone"});
  const auto e = upload_fails<ImageDeliveryError>();
  EXPECT_STREQ(e.what(), "Görsel bağlantısı indirilemiyor (HTTP 404).");
  EXPECT_EQ(e.status(), 404);
  EXPECT_EQ(host.uploads().size(), 2u);
}

// Only 404 leads to a fresh copy. For 403 and 500 the first failed download ends the call, and the
// status is kept both in the message and in status().
TEST_F(UploaderTest, OtherDeliveryStatusesFailAtOnceWithTheirCode) {
  for (const int status : {403, 500}) {
    // A separate host for each status keeps the upload count at 1 per round. The address in
    // options has to be replaced before the upload, since the previous round's host is gone by
    // then.
    FakeImageHost fresh_host{KEY};
    fresh_host.start();
    options.origins.catbox_api = fresh_host.catbox_api();
    fresh_host.script_all_deliveries({.status = status, .body = "no"});
    const auto e = upload_fails<ImageDeliveryError>();
    EXPECT_EQ(std::string(e.what()), "Görsel bağlantısı indirilemiyor (HTTP " + std::to_string(status) + ").");
    EXPECT_EQ(e.status(), status);
    EXPECT_EQ(fresh_host.uploads().size(), 1u);
  }
}

// The file keeps its .jpg name but holds a PNG. Its first upload goes out, since the format is
// looked at when the comment segment has to be inserted after FF D8. The refusal comes before the
// second upload, hence the count of 1.
TEST_F(UploaderTest, AFreshCopyOfANonJpegFileIsRefusedBeforeUploading) {
  test::write_text(path, fixture("post.png"));
  host.script_delivery(0, {.status = 404, .body = "gone"});
  const auto e = upload_fails<UploadError>();
  EXPECT_STREQ(e.what(), "Yüklenmek istenen dosya JPEG biçiminde değil.");
  EXPECT_EQ(host.uploads().size(), 1u);
}

// A 200 answer with an image content type isn't enough: the body itself has to be a complete,
// decodable JPEG. A PNG gets its own message, while pages, damaged files and oversized images
// share another.
TEST_F(UploaderTest, DeliveriesThatAreNotASoundJpegAreRefused) {
  const std::string not_jpeg = "Görsel adresi JPEG döndürmüyor. Barındırma servisini kontrol edin.";
  const std::string broken = "Görsel adresi geçerli bir JPEG döndürmüyor; hata sayfası veya bozuk dosya olabilir.";
  const std::string empty = "Görsel barındırma servisi boş dosya döndürdü. Başka barındırma servisi seçin.";
  struct Case {
    const char* name;
    std::string body;
    std::string message;
  };
  // A sound JPEG just over the pixel limit: refused from its header, where a
  // crafted file of this kind would otherwise cost minutes of decoding.
  vtrv::content::start_image_library();
  void* buffer = nullptr;
  std::size_t length = 0;
  // 5001 * 5000 is 25,005,000 pixels, just 5,000 over the limit. The encoded file is small because
  // the picture is plain black, so the pixel check rather than the byte cap has to refuse it.
  vips::VImage::black(5001, 5000, vips::VImage::option()->set("bands", 3)).write_to_buffer(".jpg", &buffer, &length);
  const std::string huge(static_cast<const char*>(buffer), length);
  // write_to_buffer hands over memory that the caller must release with g_free, so the bytes are
  // copied into huge first.
  g_free(buffer);
  // The marker case gives its size of 11 explicitly, because the literal contains zero bytes that
  // would cut it short.
  const std::vector<Case> cases = {
      {"png", fixture("post.png"), not_jpeg},
      {"just over 25 million pixels", huge, broken},
      {"html page with 200", "<!DOCTYPE html><html><body>File not found</body></html>", broken},
      {"truncated jpeg", fixture("truncated.jpg"), broken},
      {"damaged entropy data", fixture("corrupt.jpg"), broken},
      {"only the jpeg markers", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11), broken},
      {"empty body", "", empty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.script_all_deliveries({.status = 200, .body = c.body, .content_type = "image/jpeg"});
    const auto e = upload_fails<ImageDeliveryError>();
    EXPECT_EQ(e.what(), c.message);
    // The download itself answered 200, so there is no HTTP error code to report and the status
    // stays 0.
    EXPECT_EQ(e.status(), 0);
  }
  // None of these is a deleted link, so nothing was uploaded twice.
  EXPECT_EQ(host.uploads().size(), cases.size());
}

// Replaces the download function with one that throws. A network error, an address refusal and a
// size refusal are different exception types, yet all three have to come out as one
// ImageDeliveryError with a fixed sentence, without the inner text.
TEST_F(UploaderTest, ADownloadThatFailsOtherwiseIsReportedAsUnreachable) {
  for (const auto& failure : std::vector<std::function<void()>>{
           [] { throw http::NetworkError(http::Failure::timeout, "Timeout was reached"); },
           [] { throw std::invalid_argument("Yerel ve özel ağ adreslerine bağlantı engellendi."); },
           [] { throw Error("İndirilecek dosya güvenli boyut sınırını aşıyor."); },
       }) {
    options.download = [&](const std::string&, std::size_t, std::chrono::seconds,
                           const std::vector<http::Header>&) -> std::string {
      failure();
      return {};
    };
    const auto e = upload_fails<ImageDeliveryError>();
    EXPECT_STREQ(e.what(), "Yüklenen görsele güvenli biçimde ulaşılamadı. Görsel barındırma servisini kontrol edin.");
    EXPECT_EQ(e.status(), 0);
  }
}

// The user gets a sentence chosen by the kind of failure, and the host's own words go to the log.
// A 4xx status means the image was refused, a 5xx status that the service is down, and a 200
// without a link that it reported an error.
TEST_F(UploaderTest, CatboxAnswersThatAreNotALinkFailWithATurkishSentence) {
  const std::string long_sentence = "Uploads are disabled for anonymous users right now. " + std::string(300, 'x');
  const std::string error_page =
      "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1>"
      "<hr><center>nginx</center></body></html>";
  const std::string refused = "catbox görseli kabul etmedi (HTTP 412). Ayarlar'dan imgbb'yi seçip tekrar deneyin.";
  struct Case {
    FakeImageHost::Reply reply;
    std::string message;
    std::string logged;  // what the log keeps of the body
  };
  // In the 500 case the body is a well-formed link, so the status has to be checked before the
  // body. In the 502 case the tags are dropped and the gaps closed, which leaves the title, the
  // heading and "nginx" separated by single spaces.
  const std::vector<Case> cases = {
      {{.status = 200, .body = long_sentence},
       "catbox görsel bağlantısı yerine bir hata bildirdi. Biraz sonra tekrar deneyin veya Ayarlar'dan imgbb'yi "
       "seçin.",
       "Uploads are disabled for anonymous users right now."},
      {{.status = 412, .body = "No files given."}, refused, "No files given."},
      {{.status = 500, .body = "https://files.catbox.moe/x.jpg"},
       "catbox şu an yanıt vermiyor (HTTP 500). Biraz sonra tekrar deneyin veya Ayarlar'dan imgbb'yi seçin.",
       "https://files.catbox.moe/x.jpg"},
      {{.status = 502, .body = error_page, .content_type = "text/html"},
       "catbox şu an yanıt vermiyor (HTTP 502). Biraz sonra tekrar deneyin veya Ayarlar'dan imgbb'yi seçin.",
       "HTTP 502): 502 Bad Gateway 502 Bad Gateway nginx"},
      {{.status = 503, .body = "Service Unavailable", .content_type = "text/plain"},
       "catbox şu an yanıt vermiyor (HTTP 503). Biraz sonra tekrar deneyin veya Ayarlar'dan imgbb'yi seçin.",
       "Service Unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body.substr(0, 40));
    // A new capture in each round keeps the text of earlier cases from satisfying the check.
    test::LogCapture log("services.uploader");
    host.script_catbox(c.reply);
    const auto e = upload_fails<UploadError>();
    EXPECT_EQ(e.what(), c.message);
    EXPECT_THAT(log.text(), HasSubstr(c.logged));
    EXPECT_THAT(log.text(), Not(HasSubstr("<")));
  }
  // No link was accepted, so the second step must not have started.
  EXPECT_TRUE(download.calls().empty());
}

// "ş" takes two bytes in UTF-8, so the body has 250 characters in 500 bytes. The excerpt has to
// keep 200 characters, or 400 bytes; a limit of 200 bytes would leave just 100 letters, and an odd
// limit would split one.
TEST_F(UploaderTest, TheLoggedExcerptOfAnAnswerCountsCharactersNotBytes) {
  std::string body;
  for (int i = 0; i < 250; ++i) {
    body += "ş";
  }
  test::LogCapture log("services.uploader");
  host.script_catbox({.status = 200, .body = body});
  upload_fails<UploadError>();
  std::string expected = ": ";
  for (int i = 0; i < 200; ++i) {
    expected += "ş";
  }
  // The ": " before and the "…" with the line break after pin both ends, so neither more nor fewer
  // than 200 letters match.
  EXPECT_THAT(log.text(), HasSubstr(expected + "…\n"));
}

// The host is started to obtain real addresses and then stopped, so connections to them are
// refused.
TEST_F(UploaderTest, NetworkFailuresOfTheUploadAreUploadErrors) {
  FakeImageHost closed;
  closed.start();
  options.origins.catbox_api = closed.catbox_api();
  options.origins.imgbb_api = closed.imgbb_api();
  closed.stop();
  EXPECT_STREQ(upload_fails<UploadError>("catbox").what(), "Görsel yüklenemedi (catbox): Sunucuya bağlanılamadı.");
  // The text is copied into a string because the returned exception is destroyed at the end of
  // this statement.
  const std::string imgbb = upload_fails<UploadError>("imgbb").what();
  EXPECT_EQ(imgbb, "Görsel yüklenemedi (imgbb): Sunucuya bağlanılamadı.");
}

// The proxy cuts the connection on each POST. The sender can't tell whether the host has already
// stored the image, so a repeat could create a second copy; the error is reported instead.
TEST_F(UploaderTest, AnUploadWhoseAnswerIsLostIsSentOnce) {
  test::DroppingProxy proxy(host.port());
  proxy.drop_when([](const test::DroppingProxy::Arrival& a) { return a.method == "POST"; });
  proxy.start();
  options.origins.catbox_api = proxy.origin() + "/user/api.php";
  options.origins.imgbb_api = proxy.origin() + "/1/upload";
  EXPECT_STREQ(upload_fails<UploadError>("catbox").what(),
               "Görsel yüklenemedi (catbox): Sunucuyla bağlantı yarıda kesildi.");
  EXPECT_STREQ(upload_fails<UploadError>("imgbb").what(),
               "Görsel yüklenemedi (imgbb): Sunucuyla bağlantı yarıda kesildi.");
  EXPECT_EQ(proxy.count("POST", "/user/api.php"), 1);
  EXPECT_EQ(proxy.count("POST", "/1/upload"), 1);
}

// The key travels in the form body, not in the address, so it can't appear in logged or downloaded
// URLs. The expiry of 3600 seconds is part of the query.
TEST_F(UploaderTest, ImgbbSendsTheKeyAsAFormFieldAndAOneHourExpiry) {
  test::LogCapture log("services.uploader");
  const std::string url = upload_image(path, "imgbb", KEY, options);

  ASSERT_EQ(host.uploads().size(), 1u);
  const auto upload = host.uploads()[0];
  EXPECT_EQ(upload.service, "imgbb");
  EXPECT_EQ(url, upload.url);
  EXPECT_EQ(upload.filename, "01.jpg");
  EXPECT_EQ(upload.bytes, jpeg);
  const auto request = host.uploads_log().all().at(0);
  EXPECT_EQ(request.target, "/1/upload?expiration=3600");
  ASSERT_NE(request.field("key"), nullptr);
  EXPECT_EQ(request.field("key")->content, KEY);
  EXPECT_EQ(download.calls().size(), 1u);
  for (const auto& call : download.calls()) {
    EXPECT_EQ(call.url.find(KEY), std::string::npos);
  }
  EXPECT_EQ(log.text().find(KEY), std::string::npos);
  // The line break directly after the path shows that the query string is left out of the log.
  EXPECT_NE(log.text().find("POST /1/upload\n"), std::string::npos);
}

// The key is checked locally: the request log of the host stays empty.
TEST_F(UploaderTest, ImgbbWithoutAKeyFailsBeforeAnyRequest) {
  const auto e = upload_fails<UploadError>("imgbb", "");
  EXPECT_STREQ(e.what(), "imgbb için API anahtarı gerekli (Ayarlar > Instagram).");
  EXPECT_EQ(host.uploads_log().size(), 0u);
}

// Same split as for catbox, with a sentence for the user and the answer in the log. Here the body
// is JSON, so its content can select a more precise message than the status alone.
TEST_F(UploaderTest, ImgbbFailuresGiveATurkishSentenceAndLogTheAnswer) {
  // The padding makes the body longer than the 200 characters the log keeps, so its case expects
  // just the beginning.
  const std::string no_error_body =
      R"({"status_code":400,"status_txt":"Bad Request","padding":")" + std::string(300, 'p') + "\"}";
  const std::string refused_400 = "imgbb görseli kabul etmedi (HTTP 400). Ayarlar'dan catbox'ı seçip tekrar deneyin.";
  const std::string down_502 =
      "imgbb şu an yanıt vermiyor (HTTP 502). Biraz sonra tekrar deneyin veya Ayarlar'dan catbox'ı seçin.";
  struct Case {
    const char* name;
    FakeImageHost::Reply reply;
    std::string key;
    std::string message;
    std::string logged;
  };
  // The rate limit case shares status 400 with refused cases but gets its own advice. With status
  // 200, a false success flag still counts as a refusal, a page that isn't JSON as an unexpected
  // answer, and a URL made of blanks as no URL.
  const std::vector<Case> cases = {
      {"wrong key",
       {},
       "wrong-key-000",
       "imgbb API anahtarını kabul etmedi. Ayarlar > Instagram bölümündeki imgbb anahtarını kontrol edin veya "
       "catbox'ı seçin.",
       "Invalid API v1 key."},
      {"rate limit",
       {.status = 400,
        .body = R"({"status_code":400,"error":{"message":"Rate limit reached.","code":100}})",
        .content_type = "application/json"},
       KEY,
       "imgbb yükleme sınırı doldu. Biraz sonra tekrar deneyin veya Ayarlar'dan catbox'ı seçin.",
       "Rate limit reached."},
      {"success false, no error object",
       {.status = 400, .body = no_error_body, .content_type = "application/json"},
       KEY,
       refused_400,
       R"({"status_code":400,"status_txt":"Bad Request","padding":"ppp)"},
      {"success false with status 200",
       {.status = 200, .body = R"({"success":false})", .content_type = "application/json"},
       KEY,
       "imgbb görseli kabul etmedi. Ayarlar'dan catbox'ı seçip tekrar deneyin.",
       R"({"success":false})"},
      {"error without a message",
       {.status = 400, .body = R"({"error":{"code":130}})", .content_type = "application/json"},
       KEY,
       refused_400,
       R"({"error":{"code":130}})"},
      {"html page",
       {.status = 502, .body = "<html><title>502 Bad Gateway</title>Bad Gateway</html>", .content_type = "text/html"},
       KEY,
       down_502,
       "502 Bad Gateway Bad Gateway"},
      {"json 500",
       {.status = 500,
        .body = R"({"status_code":500,"error":{"message":"Internal error"}})",
        .content_type = "application/json"},
       KEY,
       "imgbb şu an yanıt vermiyor (HTTP 500). Biraz sonra tekrar deneyin veya Ayarlar'dan catbox'ı seçin.",
       "Internal error"},
      {"html page with status 200",
       {.status = 200, .body = "<html>maintenance</html>", .content_type = "text/html"},
       KEY,
       "imgbb beklenmeyen yanıt döndü.",
       "maintenance"},
      {"no url",
       {.status = 200, .body = R"({"success":true,"data":{"id":"x"}})", .content_type = "application/json"},
       KEY,
       "imgbb URL döndürmedi.",
       ""},
      {"empty url",
       {.status = 200, .body = R"({"success":true,"data":{"url":"  "}})", .content_type = "application/json"},
       KEY,
       "imgbb URL döndürmedi.",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log("services.uploader");
    // The wrong key case scripts nothing, so the refusal comes from the fake host's own key check.
    // It runs first, before a scripted reply has been set.
    if (!c.reply.body.empty()) {
      host.script_imgbb(c.reply);
    }
    const auto e = upload_fails<UploadError>("imgbb", c.key);
    EXPECT_EQ(e.what(), c.message);
    EXPECT_THAT(log.text(), HasSubstr(c.logged));
    EXPECT_THAT(log.text(), Not(HasSubstr("<")));
  }
  EXPECT_TRUE(download.calls().empty());
}

// Replacing a deleted link is specific to catbox. The same 404 that causes a second upload there
// ends the call here after one.
TEST_F(UploaderTest, ImgbbDeliveryFailuresAreNeverRetried) {
  host.script_all_deliveries({.status = 404, .body = "gone"});
  const auto e = upload_fails<ImageDeliveryError>("imgbb");
  EXPECT_EQ(e.status(), 404);
  EXPECT_EQ(host.uploads().size(), 1u);
}

// The file is read before a connection is made, so a wrong path costs no request, and the message
// names the full path.
TEST_F(UploaderTest, AMissingFileIsReportedWithItsPath) {
  path = (dir / "yok.jpg").string();
  const auto e = upload_fails<UploadError>();
  EXPECT_EQ(std::string(e.what()), "Dosya bulunamadı: " + path);
  EXPECT_EQ(host.uploads_log().size(), 0u);
}

// Redaction happens in two ways: the value of a key parameter is masked wherever it stands in a
// URL, even if it was never registered, and a registered secret is masked in plain text. The
// harmless expiration parameter has to survive.
TEST(UploadErrors, MessagesAreRedactedAtConstruction) {
  security::register_secrets({"registered-secret-value"});
  const UploadError upload("Görsel yüklenemedi (imgbb): https://api.imgbb.com/1/upload?key=abc123def&expiration=3600");
  EXPECT_STREQ(upload.what(), "Görsel yüklenemedi (imgbb): https://api.imgbb.com/1/upload?key=***&expiration=3600");
  const ImageDeliveryError delivery("registered-secret-value leaked", 404);
  EXPECT_STREQ(delivery.what(), "*** leaked");
  EXPECT_EQ(delivery.status(), 404);
  // Registered secrets are shared by the whole process, so they are removed for the sake of later
  // tests. The checks above use EXPECT, which doesn't leave the function on failure, so this line
  // is still reached.
  security::clear_secrets();
}

}  // namespace
}  // namespace vtrv::instagram::uploader
