#pragma once

// The instructions drawn into the help picture (by tools/packgen) and read
// out of it to a screen reader (by the help window), kept in one place so
// that the two always say the same.

namespace HelpText {

struct TStep {
    const char *title;
    const char *text;
};

inline constexpr char Title[] = "Tessmir 使用帮助";

inline constexpr TStep Steps[] = {
    {"挑选表情", "在第一页“Tessmir”上，十五个按钮各是一套爱情表情。直接点击你喜欢的那一套即可安装；"
                 "也可以按 Tab 键选到表情，用方向键挑选，按回车键安装。"},
    {"导入聊天软件", "Tessmir 把表情包交给系统默认的打开程序：聊天软件或“Tessmir 表情导入”保存这些表情，"
                     "点一下表情就能复制，粘贴到聊天窗口里使用。"},
    {"浏览其他页面", "“★彩铃下载”“常用搜索”“网络电台”“网络电视”“精品软件”“金牌用户榜”各是一个网页；"
                     "在窗口或标签上点右键，也可以用菜单切换页面。"},
    {"帮助与关于", "“帮助”打开本页，按“关闭”或回车键关上；“关于”显示软件名称、开发者和联系方式。"
                   "点“退出”结束程序，安装时写出的表情文件随之删除。"},
};

inline constexpr char Closing[] = "祝你和心爱的人聊天愉快！";

} // namespace HelpText
