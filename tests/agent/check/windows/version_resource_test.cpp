// The release's files carry the project's version where Windows' file
// properties look for it: read back with the platform's own version calls.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

struct VersionBlock {
  explicit VersionBlock(const std::wstring& path) {
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0) return;
    data.resize(size);
    if (!GetFileVersionInfoW(path.c_str(), handle, size, data.data())) data.clear();
  }

  const VS_FIXEDFILEINFO* Fixed() const {
    void* value = nullptr;
    UINT length = 0;
    if (data.empty() || !VerQueryValueW(data.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO))
      return nullptr;
    return static_cast<const VS_FIXEDFILEINFO*>(value);
  }

  // A text of the US English, Unicode block that the translation names.
  std::string Text(const std::wstring& name) const {
    void* value = nullptr;
    UINT length = 0;
    if (data.empty() || !VerQueryValueW(data.data(), (L"\\StringFileInfo\\040904B0\\" + name).c_str(), &value, &length))
      return std::string();
    std::wstring text(static_cast<const wchar_t*>(value));
    return std::string(text.begin(), text.end());
  }

  std::vector<BYTE> data;
};

struct Deliverable {
  const char* path;
  DWORD fileType;
};

class VersionResource : public ::testing::TestWithParam<Deliverable> {};

TEST_P(VersionResource, CarriesTheProjectVersion) {
  std::filesystem::path path = GetParam().path;
  VersionBlock block(path.wstring());
  ASSERT_FALSE(block.data.empty()) << path << " has no version resource";

  EXPECT_EQ(block.Text(L"FileVersion"), PA_PROJECT_VERSION);
  EXPECT_EQ(block.Text(L"ProductVersion"), PA_PROJECT_VERSION);
  EXPECT_EQ(block.Text(L"ProductName"), "Printer Agent");
  EXPECT_EQ(block.Text(L"OriginalFilename"), path.filename().string());
  EXPECT_NE(block.Text(L"FileDescription").find("Printer Agent"), std::string::npos);

  const VS_FIXEDFILEINFO* fixed = block.Fixed();
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileType, GetParam().fileType);
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(PA_PROJECT_VERSION_MINOR, PA_PROJECT_VERSION_MAJOR));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, PA_PROJECT_VERSION_PATCH));
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
}

TEST(VersionResource, DescribesEachFileOnItsOwn) {
  std::string agent = VersionBlock(std::filesystem::path(PA_AGENT_EXE).wstring()).Text(L"FileDescription");
  std::string check = VersionBlock(std::filesystem::path(PA_CHECK_EXE).wstring()).Text(L"FileDescription");
  std::string engine = VersionBlock(std::filesystem::path(PA_ENGINE_DLL).wstring()).Text(L"FileDescription");
  EXPECT_NE(agent, check);
  EXPECT_NE(agent, engine);
  EXPECT_NE(check, engine);
}

INSTANTIATE_TEST_SUITE_P(Release, VersionResource,
                         ::testing::Values(Deliverable{PA_AGENT_EXE, VFT_APP}, Deliverable{PA_CHECK_EXE, VFT_APP},
                                           Deliverable{PA_ENGINE_DLL, VFT_DLL}));

}  // namespace
