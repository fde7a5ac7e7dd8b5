// The AppKit and system-library pieces of the macOS platform: mounted
// volumes with their names and capacities, the Finder's file icons drawn
// into a bitmap, and the process table.
#include "platform/macos.hpp"

#import <AppKit/AppKit.h>
#include <libproc.h>

namespace vlr {

Result<std::vector<MountEntry>> apple_mounted_volumes() {
  @autoreleasepool {
    NSArray<NSURLResourceKey>* keys = @[
      NSURLVolumeNameKey, NSURLVolumeTotalCapacityKey, NSURLVolumeAvailableCapacityKey,
      NSURLVolumeAvailableCapacityForImportantUsageKey, NSURLVolumeIsBrowsableKey, NSURLVolumeIsLocalKey
    ];
    NSArray<NSURL*>* urls = [[NSFileManager defaultManager] mountedVolumeURLsIncludingResourceValuesForKeys:keys
                                                                                                     options:0];
    if (!urls) return fail("the system answered no volume list");
    std::vector<MountEntry> out;
    for (NSURL* url in urls) {
      NSDictionary<NSURLResourceKey, id>* v = [url resourceValuesForKeys:keys error:nil];
      NSNumber* browsable = v[NSURLVolumeIsBrowsableKey];
      if (browsable && !browsable.boolValue) continue;
      NSNumber* local = v[NSURLVolumeIsLocalKey];  // without the mark: local
      if (local && !local.boolValue) continue;
      MountEntry m;
      m.mount_point = url.fileSystemRepresentation;
      m.root = "/";
      if (NSString* name = v[NSURLVolumeNameKey]) m.label = name.UTF8String ? name.UTF8String : "";
      m.total_bytes = [v[NSURLVolumeTotalCapacityKey] unsignedLongLongValue];
      long long important = [v[NSURLVolumeAvailableCapacityForImportantUsageKey] longLongValue];
      unsigned long long available = [v[NSURLVolumeAvailableCapacityKey] unsignedLongLongValue];
      m.free_bytes = important > 0 ? static_cast<uint64_t>(important) : available;
      out.push_back(std::move(m));
    }
    return out;
  }
}

std::optional<IconImage> apple_draw_icon(const std::string& canonical, uint16_t size) {
  @autoreleasepool {
    NSString* path = [NSString stringWithUTF8String:canonical.c_str()];
    if (!path) return std::nullopt;
    NSImage* image = [[NSWorkspace sharedWorkspace] iconForFile:path];
    if (!image) return std::nullopt;
    NSBitmapImageRep* rep = [[NSBitmapImageRep alloc] initWithBitmapDataPlanes:NULL
                                                                    pixelsWide:size
                                                                    pixelsHigh:size
                                                                 bitsPerSample:8
                                                               samplesPerPixel:4
                                                                      hasAlpha:YES
                                                                      isPlanar:NO
                                                                colorSpaceName:NSDeviceRGBColorSpace
                                                                   bytesPerRow:size * 4
                                                                  bitsPerPixel:32];
    if (!rep) return std::nullopt;
    std::optional<IconImage> result;
    NSGraphicsContext* ctx = [NSGraphicsContext graphicsContextWithBitmapImageRep:rep];
    if (ctx && image.size.width >= 1 && image.size.height >= 1) {
      // Current only for this thread and only while drawing.
      [NSGraphicsContext saveGraphicsState];
      [NSGraphicsContext setCurrentContext:ctx];
      [image setSize:NSMakeSize(size, size)];
      [image drawAtPoint:NSZeroPoint
                fromRect:NSMakeRect(0, 0, size, size)
               operation:NSCompositingOperationCopy
                fraction:1.0];
      [ctx flushGraphics];
      [NSGraphicsContext restoreGraphicsState];
      if (unsigned char* data = rep.bitmapData)
        result = IconImage{size, size, std::vector<uint8_t>(data, data + rep.bytesPerPlane)};
    }
#if !__has_feature(objc_arc)
    [rep release];
#endif
    return result;
  }
}

std::optional<std::vector<ProcEntry>> apple_process_table() {
  int count = proc_listallpids(nullptr, 0);
  if (count <= 0) return std::nullopt;
  std::vector<pid_t> pids(static_cast<size_t>(count) + 64);
  count = proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
  if (count <= 0) return std::nullopt;
  std::vector<ProcEntry> out;
  out.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    ProcEntry e;
    e.pid = static_cast<uint32_t>(pids[i]);
    struct proc_bsdinfo info {};
    if (proc_pidinfo(pids[i], PROC_PIDTBSDINFO, 0, &info, sizeof info) == sizeof info && info.pbi_ppid > 0)
      e.parent = info.pbi_ppid;
    out.push_back(e);
  }
  return out;
}

}  // namespace vlr
