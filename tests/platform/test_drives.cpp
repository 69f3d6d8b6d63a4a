// The folder browser's side bar: the mounted drives and cards, found from the
// kernel's mount list, and never waited for longer than a moment.

#include <gtest/gtest.h>

#include <chrono>

#include "TestUtil.h"
#include "platform/Drives.h"

using namespace vonkel;

TEST(Drives, TheMountListGivesTheDrivesUnderTheMediaFolders) {
    // As /proc/self/mountinfo gives it: ID PARENT DEV ROOT MOUNTPOINT OPTIONS
    // [OPTIONAL...] - TYPE SOURCE SUPER.
    const std::string mountInfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "25 22 0:22 / /proc rw,nosuid - proc proc rw\n"
        "41 22 8:2 / /boot/efi rw,relatime shared:30 - vfat /dev/sda2 rw\n"
        "50 30 8:17 / /media/anna/EOS_DIGITAL rw,nosuid shared:300 - vfat /dev/sdb1 rw\n"
        "51 30 8:33 / /run/media/anna/CARD\\040NAME rw,nosuid - exfat /dev/sdc1 rw\n"
        // An automount trigger, then the drive mounted on it.
        "52 22 0:60 / /mnt rw - autofs systemd-1 rw,fd=40\n"
        "53 52 8:49 / /mnt rw,relatime - ext4 /dev/sdd1 rw\n"
        "54 22 0:61 / /mnt/nas rw shared:40 master:2 - nfs4 server:/photos rw\n"
        "55 22 8:50 / /mediathek rw - ext4 /dev/sde1 rw\n"
        // The same card mounted once more on the same folder.
        "56 50 8:17 / /media/anna/EOS_DIGITAL rw - vfat /dev/sdb1 rw\n"
        "a line that is no mount\n"
        "58 22 8:81 / /media/anna/tab\\011and\\134slash rw - vfat /dev/sdf1 rw\n";
    const std::vector<std::string> expected = {"/media/anna/EOS_DIGITAL/",
                                               "/run/media/anna/CARD NAME/", "/mnt/", "/mnt/nas/",
                                               "/media/anna/tab\tand\\slash/"};
    EXPECT_EQ(DrivesInMountInfo(mountInfo), expected);
    EXPECT_TRUE(DrivesInMountInfo(mountInfo, {"/srv/"}).empty());
}

TEST(Drives, AMountedDriveIsListedAndOneThatDoesNotAnswerIsLeftOutAtOnce) {
    vtest::TempDir dir;
    const std::string media = dir.Dir() + "media/";
    // The desktop names a card's folder after its label, blanks and all.
    vtest::TinyTmpfs card(media + "EOS DIGITAL", "1M");
    if (!card.Mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
    vtest::StoppedDrive stuck(media + "STUCK");

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MountedDrives({media}), std::vector<std::string>{media + "EOS DIGITAL/"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    if (!stuck.Stopped()) GTEST_SKIP() << "needs FUSE for a drive that does not answer";
}
