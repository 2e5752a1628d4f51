"""What a Windows build's executable tells the system before it runs: the
manifest (DPI awareness, the Windows versions it supports, no elevation) and
the version that Explorer shows, read from the resources of the file; the
address space it may use; a release build carries no debug sections."""

import os
import xml.etree.ElementTree as ElementTree

import harness

ASSEMBLY = "{urn:schemas-microsoft-com:asm.v1}"
ASSEMBLY_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"

# The supportedOS identifiers of Windows 7, 8, 8.1, and 10 and 11.
SUPPORTED_SYSTEMS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}


class Executable(harness.Case):
    @classmethod
    def setUpClass(cls):
        with open(cls.target.program, "rb") as f:
            cls.image = f.read()
        cls.resources = harness.resources(cls.image)

    def resource(self, kind):
        """The one resource of that type, which the system looks up as
        number 1."""
        found = {key: data for key, data in self.resources.items() if key[0] == kind}
        self.assertEqual([key[1] for key in found], [1], "resources %r" % list(self.resources))
        return next(iter(found.values()))

    def test_manifest(self):
        manifest = ElementTree.fromstring(self.resource(harness.RT_MANIFEST))
        self.assertEqual(manifest.tag, ASSEMBLY + "assembly")
        settings = manifest.find(ASSEMBLY_V3 + "application/" + ASSEMBLY_V3 + "windowsSettings")
        # Aware of each monitor's scaling, in the form each Windows reads:
        # dpiAwareness from Windows 10 1607 on, dpiAware before.
        self.assertEqual(settings.findtext(SETTINGS_2005 + "dpiAware").strip(), "true/pm")
        self.assertEqual([kind.strip() for kind in settings.findtext(SETTINGS_2016 + "dpiAwareness").split(",")],
                         ["PerMonitorV2", "PerMonitor"])
        systems = {element.get("Id") for element in
                   manifest.iterfind(COMPATIBILITY + "compatibility/" + COMPATIBILITY + "application/"
                                     + COMPATIBILITY + "supportedOS")}
        self.assertEqual(systems, SUPPORTED_SYSTEMS)
        level = manifest.find(".//" + ASSEMBLY_V3 + "requestedExecutionLevel")
        self.assertEqual((level.get("level"), level.get("uiAccess")), ("asInvoker", "false"))

    def test_version(self):
        file_version, product_version, strings = harness.version_info(self.resource(harness.RT_VERSION))
        numbers = tuple(int(n) for n in self.options.version.split(".")) + (0,)
        # The copyright line is the licence's own.
        with open(os.path.join(harness.REPO, "LICENSE"), encoding="utf-8") as f:
            (copyright,) = [line.strip() for line in f if line.startswith("Copyright")]
        self.assertEqual((file_version, product_version), (numbers, numbers))
        # US English in UTF-16, the block the system reads first.
        self.assertEqual({name: text for (block, name), text in strings.items() if block == "040904B0"}, {
            "CompanyName": "the simdgray authors",
            "FileDescription": "Timed SSE2/SSE3 gray conversion of a 32-bit BMP, shown in a window",
            "FileVersion": self.options.version,
            "InternalName": "simdgray",
            "LegalCopyright": copyright,
            "OriginalFilename": "simdgray.exe",
            "ProductName": "simdgray",
            "ProductVersion": self.options.version,
        })

    def test_large_address_aware(self):
        # Without the flag the x86 build gets 2 GiB even on 64-bit Windows;
        # an x64 image has it by default.
        flags = harness.characteristics(self.image)
        self.assertEqual(flags & harness.IMAGE_FILE_LARGE_ADDRESS_AWARE, harness.IMAGE_FILE_LARGE_ADDRESS_AWARE,
                         "characteristics %#06x" % flags)

    def test_release_has_no_debug_sections(self):
        if self.options.configuration not in ("Release", "MinSizeRel"):
            self.skipTest("a %s build keeps its debug sections" % self.options.configuration)
        debug = [name for name in harness.section_names(self.image) if name.startswith(".debug")]
        self.assertEqual(debug, [])


if __name__ == "__main__":
    harness.main("--version", "--configuration")
