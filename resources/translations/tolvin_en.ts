<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>Update</name>
    <message>
        <source>更新失败！</source>
        <translation>The update failed!</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>Failed</translation>
    </message>
    <message>
        <source>自动更新到最新版本</source>
        <translation>Updating to the latest version</translation>
    </message>
</context>
<context>
    <name>Wizard</name>
    <message>
        <source>第一步：选择需要预装进ROM包的APK程序(可以一次选择多个APK)</source>
        <translation>Step 1: choose the APK applications to pre-install into the ROM packages (several at once)</translation>
    </message>
    <message>
        <source>第二步：选择需要预装的ROM包 （可自动批量处理多个ROM）</source>
        <translation>Step 2: choose the ROM packages to pre-install into (several are processed as a batch)</translation>
    </message>
    <message>
        <source>第三步：处理APK预装到ROM包</source>
        <translation>Step 3: pre-install the APKs into the ROM packages</translation>
    </message>
    <message>
        <source>待预装APK文件列表：</source>
        <translation>APK files to pre-install:</translation>
    </message>
    <message>
        <source>待处理ROM文件列表：</source>
        <translation>ROM packages to process:</translation>
    </message>
    <message>
        <source>运行提示信息：</source>
        <translation>Progress:</translation>
    </message>
    <message>
        <source>镜像包内预装的APK文件列表：（点击可删除）</source>
        <translation>APKs pre-installed in the ROM package: (click to remove)</translation>
    </message>
    <message>
        <source>选择这台电脑上的APK文件(&amp;S)……</source>
        <translation>&amp;Select APK files on this computer…</translation>
    </message>
    <message>
        <source>选择这台电脑上的ROM文件(&amp;S)……</source>
        <translation>&amp;Select ROM packages on this computer…</translation>
    </message>
    <message>
        <source>上一步(&amp;P)</source>
        <translation>&amp;Previous</translation>
    </message>
    <message>
        <source>下一步(&amp;N)</source>
        <translation>&amp;Next</translation>
    </message>
    <message>
        <source>完成(&amp;C)</source>
        <translation>&amp;Close</translation>
    </message>
    <message>
        <source>开始处理ROM包……</source>
        <translation>Processing the ROM packages…</translation>
    </message>
    <message>
        <source>处理结束，因为没有选择任何APK包。</source>
        <translation>Processing ended: no APK package was chosen.</translation>
    </message>
    <message>
        <source>请先选择要处理的ROM包。</source>
        <translation>Choose the ROM packages to rebuild first.</translation>
    </message>
    <message>
        <source>没有要做的事：请在第一步选择要预装的APK包，或在ROM包中标记要删除的程序。</source>
        <translation>Nothing to do: choose packages to pre-install in step 1, or mark applications to remove in the ROM package.</translation>
    </message>
    <message>
        <source>无法写入运行日志%1，以下各行不会被记录。</source>
        <translation>Cannot write the run log %1; the lines below are not recorded.</translation>
    </message>
    <message>
        <source>清理预装</source>
        <translation>Remove pre-installed applications</translation>
    </message>
    <message>
        <source>是否进行镜像包内预装APK的清理？</source>
        <translation>Remove some of the APKs pre-installed in the ROM package?</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>取消删除</source>
        <translation>Keep</translation>
    </message>
    <message>
        <source>从列表中移除</source>
        <translation>Take out of the list</translation>
    </message>
    <message>
        <source>%1
将从新ROM包中删除</source>
        <translation>%1
will be removed from the new ROM package</translation>
    </message>
    <message>
        <source>正在读取ROM包 %1 中的预装APK……</source>
        <translation>Reading the APKs pre-installed in %1…</translation>
    </message>
    <message>
        <source>ROM包：%1</source>
        <translation>ROM package: %1</translation>
    </message>
    <message>
        <source>文件同名</source>
        <translation>Same file name</translation>
    </message>
    <message>
        <source>%1
与已在列表中的
%2
文件名相同。预装时同名的文件只能放进一个，所以没有添加它。</source>
        <translation>%1
has the same file name as
%2
which is in the list already. Only one file of a name can be pre-installed, so it was not added.</translation>
    </message>
    <message>
        <source>未添加</source>
        <translation>Not added</translation>
    </message>
    <message>
        <source>以下文件不是APK或SO文件，没有添加：
%1</source>
        <translation>These are not APK or SO files and were not added:
%1</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>正在停止……</source>
        <translation>Stopping…</translation>
    </message>
    <message>
        <source>打开NewRom文件夹</source>
        <translation>Open the NewRom folder</translation>
    </message>
    <message>
        <source>无法打开文件夹</source>
        <translation>Folder not opened</translation>
    </message>
    <message>
        <source>无法打开NewRom文件夹。新ROM包在：
%1</source>
        <translation>The NewRom folder could not be opened. The new ROM packages are in:
%1</translation>
    </message>
    <message>
        <source>正在准备……</source>
        <translation>Preparing…</translation>
    </message>
    <message>
        <source>正在处理第%1个ROM包（共%2个）：%3</source>
        <translation>ROM package %1 of %2: %3</translation>
    </message>
    <message>
        <source>已用时间 %1，正在估算剩余时间……</source>
        <translation>Elapsed %1, estimating the time left…</translation>
    </message>
    <message>
        <source>已用时间 %1，预计剩余 %2</source>
        <translation>Elapsed %1, about %2 left</translation>
    </message>
    <message>
        <source>新ROM包的文件夹：%1</source>
        <translation>New ROM packages are in: %1</translation>
    </message>
    <message>
        <source>用时 %1</source>
        <translation>Time taken %1</translation>
    </message>
    <message>
        <source>正在处理</source>
        <translation>Processing</translation>
    </message>
    <message>
        <source>ROM包正在处理中，要停止处理并关闭窗口吗？
未处理完的ROM包不会保存。</source>
        <translation>ROM packages are being processed. Stop and close the window?
ROM packages not finished will not be saved.</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>文件不完整，这可能是由于病毒破坏引起的，请重新下载最新的程序运行！</source>
        <translation>The program is incomplete, perhaps damaged by a virus. Please download the latest version and run it again!</translation>
    </message>
    <message>
        <source>请检查设置 ArchiverPath：它指向的程序无法运行：
%1
删除这个设置就会使用 PATH 中的 7za（Debian 软件包 p7zip-full）。</source>
        <translation>Please check the setting ArchiverPath: the program it names cannot be run:
%1
Without the setting, 7za on PATH is used (Debian package p7zip-full).</translation>
    </message>
    <message>
        <source>请安装 Debian 软件包 p7zip-full：
sudo apt install p7zip-full
本程序需要其中的压缩程序 7za（7-Zip 命令行版），但在 PATH 中找不到它。</source>
        <translation>Please install the Debian package p7zip-full:
sudo apt install p7zip-full
This program needs its archiver 7za (the 7-Zip command line), which is not on PATH.</translation>
    </message>
    <message>
        <source>APK和SO文件 (*.apk *.so)</source>
        <translation>APK and SO files (*.apk *.so)</translation>
    </message>
    <message>
        <source>APK文件(APK) (*.apk)</source>
        <translation>APK files (*.apk)</translation>
    </message>
    <message>
        <source>库文件(SO) (*.so)</source>
        <translation>Libraries (*.so)</translation>
    </message>
    <message>
        <source>ROM包文件(ZIP) (*.zip)</source>
        <translation>ROM packages (*.zip)</translation>
    </message>
    <message>
        <source>ROM包文件(ROM) (*.rom)</source>
        <translation>ROM packages (*.rom)</translation>
    </message>
    <message>
        <source>所有文件 (*)</source>
        <translation>All files (*)</translation>
    </message>
    <message>
        <source>安装到priv-app</source>
        <translation>Install to priv-app</translation>
    </message>
    <message>
        <source>取消安装到priv-app</source>
        <translation>Install to app, not priv-app</translation>
    </message>
    <message>
        <source>载入删除列表……</source>
        <translation>Load a removal list…</translation>
    </message>
    <message>
        <source>保存删除列表……</source>
        <translation>Save as a removal list…</translation>
    </message>
    <message>
        <source>删除列表 (*.txt)</source>
        <translation>Removal lists (*.txt)</translation>
    </message>
    <message>
        <source>删除列表</source>
        <translation>Removal list</translation>
    </message>
    <message>
        <source>无法读取删除列表%1。</source>
        <translation>The removal list %1 could not be read.</translation>
    </message>
    <message>
        <source>删除列表中以下行不是应用程序，已忽略：
%1</source>
        <translation>These lines of the removal list name no application and were skipped:
%1</translation>
    </message>
    <message>
        <source>删除列表中没有应用程序。</source>
        <translation>The removal list names no application.</translation>
    </message>
    <message>
        <source>没有标记删除的应用程序，也没有载入删除列表，没有可保存的内容。</source>
        <translation>No application is marked for removal and no removal list is loaded: there is nothing to save.</translation>
    </message>
    <message>
        <source>无法保存删除列表%1。</source>
        <translation>The removal list %1 could not be saved.</translation>
    </message>
    <message>
        <source>系统必需的应用</source>
        <translation>Application the system needs</translation>
    </message>
    <message>
        <source>%1是系统必需的应用程序，删除后ROM可能无法启动或无法拨打电话。
确定要删除它吗？</source>
        <translation>%1 is an application the system needs: without it the ROM may not boot or make calls.
Remove it anyway?</translation>
    </message>
    <message>
        <source>删除列表中有系统必需的应用程序：%1。删除后ROM可能无法启动或无法拨打电话。
确定要删除它们吗？选“否”则只删除列表中的其他应用程序。</source>
        <translation>The removal list names applications the system needs: %1. Without them the ROM may not boot or make calls.
Remove them anyway? No removes only the list&apos;s other applications.</translation>
    </message>
    <message numerus="yes">
        <source>%1（删除列表%n项：%2）</source>
        <translation>
            <numerusform>%1 (removal list, %n entry: %2)</numerusform>
            <numerusform>%1 (removal list, %n entries: %2)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>处理结束：成功 %n 个ROM包，</source>
        <translation>
            <numerusform>Done: %n ROM package rebuilt, </numerusform>
            <numerusform>Done: %n ROM packages rebuilt, </numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>失败 %n 个。</source>
        <translation>
            <numerusform>%n failed.</numerusform>
            <numerusform>%n failed.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>处理已取消：成功 %n 个ROM包，</source>
        <translation>
            <numerusform>Cancelled: %n ROM package rebuilt, </numerusform>
            <numerusform>Cancelled: %n ROM packages rebuilt, </numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>失败 %n 个（取消时未处理完）。</source>
        <translation>
            <numerusform>%n failed (unfinished when cancelled).</numerusform>
            <numerusform>%n failed (unfinished when cancelled).</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>（另有 %n 个步骤失败）</source>
        <translation>
            <numerusform> (%n more step failed)</numerusform>
            <numerusform> (%n more steps failed)</numerusform>
        </translation>
    </message>
    <message>
        <source>已取消标记：标记所属的ROM包已不在列表中。</source>
        <translation>Marks dropped: the ROM package they were made in is no longer in the list.</translation>
    </message>
    <message>
        <source>不再使用删除列表(&amp;U)</source>
        <translation>&amp;Unload removal list</translation>
    </message>
    <message>
        <source>%1
删除列表 %2 中的程序，将从新ROM包中删除</source>
        <translation>%1
named by the removal list %2; removed from the new ROM package</translation>
    </message>
    <message>
        <source>文件不存在：%1</source>
        <translation>No such file: %1</translation>
    </message>
    <message>
        <source>不是普通文件：%1</source>
        <translation>Not a regular file: %1</translation>
    </message>
    <message>
        <source>两个文件同名：%1 和 %2</source>
        <translation>Two files have one name: %1 and %2</translation>
    </message>
    <message>
        <source>无法读取删除列表：%1</source>
        <translation>Cannot read the removal list: %1</translation>
    </message>
    <message>
        <source>删除列表 %1 第%2行不是程序：%3</source>
        <translation>Removal list %1, line %2 names no application: %3</translation>
    </message>
    <message>
        <source>不能删除 %1：ROM离不开 %2</source>
        <translation>Cannot remove %1: the ROM needs %2</translation>
    </message>
    <message numerus="yes">
        <source>将把%n个APK/SO文件</source>
        <translation>
            <numerusform>%n APK/SO file</numerusform>
            <numerusform>%n APK/SO files</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>预装进%n个ROM包，</source>
        <translation>
            <numerusform> into %n ROM package, </numerusform>
            <numerusform> into %n ROM packages, </numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>删除%n个程序，</source>
        <translation>
            <numerusform>%n application removed; </numerusform>
            <numerusform>%n applications removed; </numerusform>
        </translation>
    </message>
    <message>
        <source>新ROM包保存在：%1</source>
        <translation>new packages go to: %1</translation>
    </message>
    <message>
        <source>提取APK中的库文件（按ROM的处理器放入lib64、lib或app/&lt;名称&gt;/lib）</source>
        <translation>Extract APK libraries for each ROM&apos;s CPU (to lib64, lib or app/&lt;Name&gt;/lib)</translation>
    </message>
    <message>
        <source>每个ROM取它的处理器能运行的ABI（64位ROM还取32位的），放到它的Android加载它们的位置：文件格式的ROM放入system/lib64和system/lib，镜像中放入/system/app/&lt;名称&gt;/lib/&lt;架构&gt;/。</source>
        <translation>Each ROM gets the ABIs its processor runs (a 64-bit ROM also the 32-bit one), where its Android loads them: system/lib64 and system/lib in a ROM of files, /system/app/&lt;Name&gt;/lib/&lt;isa&gt;/ in an image.</translation>
    </message>
    <message>
        <source>system分区大小（字节）：</source>
        <translation>System partition size (bytes):</translation>
    </message>
    <message>
        <source>留空则按ROM包中的大小</source>
        <translation>Empty: as the ROM package tells</translation>
    </message>
    <message>
        <source>块格式的ROM包里system镜像的空间不够放下要加入的文件时，镜像最多可以扩大到这个大小。留空时，固定分区按传输列表覆盖的范围，动态分区按dynamic_partitions_op_list中分区组的大小，单独的system.img不扩大。</source>
        <translation>When the system image of a block-based ROM package lacks room for the files added, the image may grow up to this size. Left empty, a fixed partition grows as far as its transfer list reaches, a dynamic one within its group&apos;s size in dynamic_partitions_op_list, and a plain system.img does not grow.</translation>
    </message>
    <message>
        <source>正在同时处理%1个ROM包（已处理完%2个，共%3个）</source>
        <translation>Working on %1 ROM packages at once (%2 of %3 done)</translation>
    </message>
    <message>
        <source>%p%（%1 / %2）</source>
        <translation>%p% (%1 of %2)</translation>
    </message>
    <message>
        <source>%1/%2  %3</source>
        <translation>%1/%2  %3</translation>
    </message>
    <message>
        <source>停止此ROM</source>
        <translation>Stop this ROM</translation>
    </message>
    <message>
        <source>只停止%1，其他ROM包继续处理；NewRom中原有的同名文件保持不变</source>
        <translation>Stops %1 alone; the other ROM packages go on, and an earlier file of its name in NewRom is kept as it was</translation>
    </message>
    <message>
        <source>同时处理的ROM包数：</source>
        <translation>ROM packages at once:</translation>
    </message>
    <message>
        <source>同时处理几个ROM包。块设备ROM包（system.new.dat.br）的压缩只用一个处理器核心，同时处理多个可以用上所有核心；每个ROM包的步骤在轮到它时一起记入日志。</source>
        <translation>How many ROM packages are worked on at the same time. Compressing a block-based package (system.new.dat.br) uses one processor core; several at once use them all. Each package's steps are written to the log together when its turn comes.</translation>
    </message>
    <message>
        <source>安装校验：在模拟的刷机环境中安装新包并与原包比对</source>
        <translation>Verify install: compare the new package with the original in an emulated recovery</translation>
    </message>
    <message>
        <source>在这台电脑上模拟刷机环境，把每个新ROM包和它的原包各安装一次并比对结果；新包若不能按预期安装，该ROM包即判为失败。每个新ROM包旁边会写一份校验报告。每个ROM包要安装两次，会多用一些时间。</source>
        <translation>Installs each new ROM package and the original it was made from in an emulated recovery on this computer and compares what they leave. A ROM whose new package would not install as intended fails. A report is written beside each new package. It takes time: two installs per ROM.</translation>
    </message>
</context>
</TS>
