#include "deploy/manifest.h"

#include <system_error>

#include "base/state.h"
#include "base/settings.h"
#include "base/text.h"
#include "deploy/rdp_tasks.h"
#include "deploy/rustdesk_config.h"
#include "deploy/rustdesk_find.h"
#include "deploy/rustdesk_owner.h"
#include "deploy/rustdesk_writers.h"
#include "deploy/setup_mode.h"
#include "platform/platform.h"

namespace deploy {

namespace {

constexpr const char* BACKED_UP = "已备份原内容，清理时还原";
constexpr const char* NO_BACKUP = "没有备份，清理时只删我们写的项";
constexpr const char* OURS_WRITTEN = "已写入我们的设置";

// The system's text of a path, with bytes that are not UTF-8 replaced.
std::string path_text(const fs::path& path) {
    const auto bytes = path.u8string();
    return text::utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool metadata_readable(const fs::path& path) {
    std::error_code ec;
    const auto st = fs::status(path, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

ManifestItem user_config_row(const OurSetting& entry) {
    std::string state = "不存在";
    if (toml_has_any_key(entry.path, entry.table, entry.keys)) state = OURS_WRITTEN;
    else if (metadata_readable(entry.path)) state = "存在（未改动）";
    const bool backed_up = metadata_readable(with_suffix(entry.path, BACKUP_SUFFIX)) ||
                           metadata_readable(with_suffix(entry.path, ABSENT_SUFFIX));
    return manifest_item("RustDesk 用户配置", path_text(entry.path.filename()), path_text(entry.path), std::move(state),
                         backed_up ? BACKED_UP : NO_BACKUP);
}

}  // namespace

ManifestItem manifest_item(std::string group, std::string name, std::string path, std::string state,
                           std::string note) {
    return {std::move(group), std::move(name), std::move(path), std::move(state), std::move(note)};
}

std::string exists_text(const fs::path& path) { return metadata_readable(path) ? "存在" : "不存在"; }

std::vector<ManifestItem> manifest_items() {
    const State record = load_state();
    std::vector<ManifestItem> rows;
    const auto row_for = [&](const char* group, const char* name, const fs::path& path, std::string note) {
        rows.push_back(manifest_item(group, name, path_text(path), exists_text(path), std::move(note)));
    };

    if (auto state_file = state_path()) row_for("启动器", "登录状态文件", *state_file, "记着账号和令牌");
    row_for("启动器", "临时文件", setup_temp_dir(), "安装用的临时文件和 WebView2 日志");
    if (auto local = platform::known_folder(platform::KnownFolder::LocalAppData)) {
        row_for("启动器", "界面缓存", *local / settings::IDENTIFIER, "启动器窗口的缓存，退出后才能删");
        row_for("启动器", "旧版遗留的内置 RustDesk", *local / "VornRemote", "早期版本释放的免安装版");
        row_for("启动器", "旧版免安装版解压目录", *local / "rustdesk", "早期版本遗留");
    }

    for (const auto& entry : our_settings()) rows.push_back(user_config_row(entry));

    const bool ours = rustdesk_installed_by_us(record);
    const fs::path install_folder = default_rustdesk_path().parent_path();
    if (auto exe = find_installed_rustdesk())
        rows.push_back(manifest_item("RustDesk 本体", "程序文件", path_text(*exe), "存在",
                                     ours ? "由启动器安装，清理时卸载" : "原本就有，清理时不卸载"));
    else if (ours && metadata_readable(install_folder) && !metadata_readable(default_rustdesk_path()))
        // An installation of ours cut short before its program was laid out: the cleanup
        // removes the folder with what is in it.
        rows.push_back(manifest_item("RustDesk 本体", "程序文件", path_text(install_folder), "未装完",
                                     "由启动器安装，没有装完，清理时删除"));
    else
        rows.push_back(manifest_item("RustDesk 本体", "程序文件", "", "未安装", ""));
    rows.push_back(manifest_item("RustDesk 本体", "系统服务 rustdesk", "服务管理器",
                                 rustdesk_service_running() ? "运行中" : "未运行或不存在", "开机自启"));
    rows.push_back(manifest_item("RustDesk 本体", "卸载信息（注册表）", UNINSTALL_KEY,
                                 run_reg({"query", UNINSTALL_KEY}) ? "存在" : "不存在",
                                 "RustDesk 卸载时一并清理；开机启动项同理"));

    const fs::path service_dir = service_config_dir();
    const fs::path service_options = service_dir / "RustDesk2.toml";
    std::vector<std::string> server_keys;  // the four options the launcher has RustDesk's setup write
    for (const auto& s : server_settings()) server_keys.push_back(s.key);
    rows.push_back(manifest_item("RustDesk 服务配置", "RustDesk2.toml（服务器设置）", path_text(service_options),
                                 toml_has_any_key(service_options, "options", server_keys) ? OURS_WRITTEN : "未改动或不存在",
                                 metadata_readable(with_suffix(service_options, BACKUP_SUFFIX)) ? BACKED_UP : NO_BACKUP));
    const fs::path service_password = service_dir / "RustDesk.toml";
    rows.push_back(manifest_item("RustDesk 服务配置", "RustDesk.toml（访问密码）", path_text(service_password),
                                 toml_has_any_key(service_password, std::nullopt, {"password"}) ? "含密码" : "无", ""));

    const bool rdp_by_us = metadata_readable(rdp_enabled_marker_path());
    rows.push_back(manifest_item("系统设置", "Windows 远程桌面", "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Terminal Server",
                                 rdp_enabled() ? "已开启" : "未开启",
                                 rdp_by_us ? "启动器打开的，清理时关掉；防火墙没有改" : "不是启动器打开的，清理时不动"));
    rows.push_back(manifest_item("系统设置", "RDP 断开后恢复桌面并锁屏", "任务计划程序（Quillan 开头的两项）",
                                 metadata_readable(rdp_return_marker_path()) ? "已设置" : "未设置", "清理时删除"));
    rows.push_back(manifest_item("其他", "WebView2 运行库", "系统组件", "不会卸载", "其他程序（浏览器、Office）可能在用"));
    rows.push_back(manifest_item("服务器", "后台里这台电脑的设备记录", settings::launcher_settings().api_base + "/_admin/",
                                 "不能自动清理", "要在管理后台的设备管理里手动删除"));
    return rows;
}

nlohmann::ordered_json manifest_json(const std::vector<ManifestItem>& items) {
    auto rows = nlohmann::ordered_json::array();
    for (const auto& item : items) {
        nlohmann::ordered_json row;
        row["group"] = item.group;
        row["name"] = item.name;
        row["path"] = item.path;
        row["state"] = item.state;
        row["note"] = item.note;
        rows.push_back(std::move(row));
    }
    return rows;
}

nlohmann::ordered_json get_manifest() { return manifest_json(manifest_items()); }

}  // namespace deploy
