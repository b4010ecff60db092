// The account picture against the service emulator: only a decodable picture over https replaces the
// old one.
#include "online/AccountPhoto.h"
#include "OnlineTestSupport.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Checks that DownloadAccountPhoto keeps the stored picture when a download is unusable. Png makes
// a one-colour picture and Serve puts a body on the emulator; the test first stores a red picture,
// then tries bad addresses on the same target and reads the file back after each.
std::string Png(int side, QColor colour) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

class AccountPhoto : public online_test::OnlineTest {
protected:
    void Serve(const std::string& path, std::string body) {
        // The body is captured by value because the handler runs after Serve has returned.
        emulator->AddRoute("GET", path,
                           [body](const leafscan::emulator::Request&, leafscan::emulator::RouteContext&) {
                               leafscan::emulator::Reply r;
                               r.body = body;
                               return r;
                           });
    }
};

} // namespace

TEST_F(AccountPhoto, OnlyAPictureOverHttpsReplacesTheOldOne) {
    const fs::path target = home->root() / kAccountPhotoName;
    Serve("/photo/red.png", Png(8, Qt::red));
    Serve("/photo/not-a-picture", "<html>no</html>");
    // One byte above the limit, the smallest body that is too large.
    Serve("/photo/huge", std::string(kAccountPhotoMaxBytes + 1, 'x'));
    ASSERT_TRUE(DownloadAccountPhoto(emulator->BaseUrl() + "photo/red.png", target));
    // PNG keeps colours exactly, so the pixel can be compared for equality.
    EXPECT_EQ(QImage(QString::fromStdString(target.string())).pixelColor(1, 1), QColor(Qt::red));
    const std::string base = emulator->BaseUrl();
    // Cutting the five characters of "https" and adding "http" keeps host and port, so only the
    // scheme differs from the picture that was accepted.
    const std::string plain = "http" + base.substr(5);
    // Each address has its own reason to fail: no picture, too large, no route, plain http, a
    // local file, and a user name with password.
    for (const std::string& url :
         {base + "photo/not-a-picture", base + "photo/huge", base + "photo/missing", plain + "photo/red.png",
          std::string("file:///etc/hostname"), std::string("https://user:pw@127.0.0.1/x")}) {
        EXPECT_FALSE(DownloadAccountPhoto(url, target)) << url;
        EXPECT_EQ(QImage(QString::fromStdString(target.string())).pixelColor(1, 1), QColor(Qt::red)) << url;
    }
    // Nothing temporary stays beside the picture.
    EXPECT_FALSE(fs::exists(home->root() / ("." + std::string(kAccountPhotoName) + ".part")));
}
