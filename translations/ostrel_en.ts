<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>ostrel::AboutPage</name>
    <message>
        <source>版本：2.1.0 [20080425]</source>
        <translation>Version 2.1.0 [20080425]</translation>
    </message>
    <message>
        <source>软件说明及公司信息</source>
        <translation>About the program and its maker</translation>
    </message>
    <message>
        <source>本程序是用于控制音视频矩阵、VGA/RGB矩阵的程序。</source>
        <translation>This program controls audio/video and VGA/RGB matrix switchers.</translation>
    </message>
    <message>
        <source>说明</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Help.txt</source>
        <translation>Help_en.txt</translation>
    </message>
</context>
<context>
    <name>ostrel::ControlPage</name>
    <message>
        <source>字符码方式切换</source>
        <translation>Switch by text command</translation>
    </message>
    <message>
        <source>输出口：</source>
        <translation>Output:</translation>
    </message>
    <message>
        <source>选择要切换的输出端口</source>
        <translation>Choose the output port to switch</translation>
    </message>
    <message>
        <source>输入口：</source>
        <translation>Input:</translation>
    </message>
    <message>
        <source>选择要切换的输入端口</source>
        <translation>Choose the input port to switch</translation>
    </message>
    <message>
        <source>切换  </source>
        <translation>Switch</translation>
    </message>
    <message>
        <source>向矩阵发送切换命令</source>
        <translation>Send the switch command to the matrix</translation>
    </message>
    <message>
        <source>二进制控制码方式切换</source>
        <translation>Switch by binary command</translation>
    </message>
    <message>
        <source>请输入一对或多对输出、输入端口号：</source>
        <translation>One or more output-input port pairs:</translation>
    </message>
    <message>
        <source>端口号之间用空格隔开；可在最后指定切换类型：&lt;=视音频/[=仅视频/{=仅音频</source>
        <translation>Port numbers by spaces; may end in &lt; all, [ video, { audio</translation>
    </message>
    <message>
        <source>发送命令</source>
        <translation>Send command</translation>
    </message>
    <message>
        <source>控制命令：</source>
        <translation>Command:</translation>
    </message>
    <message>
        <source>输入矩阵的控制命令，具体命令可参见说明书。</source>
        <translation>Type a matrix command; the matrix manual lists them.</translation>
    </message>
    <message>
        <source>发送</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>向矩阵发送上面的命令</source>
        <translation>Send the command above to the matrix</translation>
    </message>
    <message>
        <source>已发送命令：</source>
        <translation>Sent commands:</translation>
    </message>
    <message>
        <source>清除</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>清除已发送命令表</source>
        <translation>Clear the list of sent commands</translation>
    </message>
    <message>
        <source>已发送的命令</source>
        <translation>Commands sent</translation>
    </message>
    <message>
        <source>已接收数据：</source>
        <translation>Received data:</translation>
    </message>
    <message>
        <source>清除已接收数据表</source>
        <translation>Clear the list of received data</translation>
    </message>
    <message>
        <source>已接收的数据</source>
        <translation>Data received</translation>
    </message>
    <message>
        <source>矩阵的协议（%1）没有二进制切换命令：请用左边的字符码方式或“按钮切换”页切换</source>
        <translation>The matrix&apos;s dialect (%1) has no binary switch command: switch with the fields on the left or on the &quot;Crosspoints&quot; page</translation>
    </message>
</context>
<context>
    <name>ostrel::CrosspointPage</name>
    <message>
        <source>切换方式：</source>
        <translation>Switch:</translation>
    </message>
    <message>
        <source>全部</source>
        <translation>All</translation>
    </message>
    <message>
        <source>仅视频</source>
        <translation>Video only</translation>
    </message>
    <message>
        <source>仅VGA</source>
        <translation>VGA only</translation>
    </message>
    <message>
        <source>仅音频</source>
        <translation>Audio only</translation>
    </message>
    <message>
        <source>指定切换方式，可以为全部切换、仅视频/VGA、仅音频方式</source>
        <translation>What a click switches: all, video/VGA only or audio only</translation>
    </message>
    <message>
        <source>输&#x3000;入&#x3000;端&#x3000;口&#x3000;号</source>
        <translation>Input ports</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>从矩阵读取当前的状态，并更新</source>
        <translation>Read the current routing from the matrix and show it</translation>
    </message>
    <message>
        <source>输出端口号</source>
        <translation>OUT</translation>
    </message>
    <message>
        <source>输&#x3000;出&#x3000;端&#x3000;口&#x3000;号</source>
        <translation>Output ports</translation>
    </message>
    <message>
        <source>输入端口号</source>
        <translation>IN</translation>
    </message>
    <message>
        <source>输入端口号=%1, 输出端口号=%2</source>
        <translation>Input=%1, Output=%2</translation>
    </message>
    <message>
        <source>撤销</source>
        <translation>Undo</translation>
    </message>
    <message>
        <source>撤销本程序最近一次切换，恢复被改动输出的原来路由</source>
        <translation>Undo the last switch made here: the changed outputs get their routes back</translation>
    </message>
    <message>
        <source>选项</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>放大显示、切换后核对和定时查询的设置</source>
        <translation>Zoom, read-back after switching and polling</translation>
    </message>
    <message>
        <source>放大显示</source>
        <translation>Zoom</translation>
    </message>
    <message>
        <source>按可读的大小显示格子，在页面内滚动</source>
        <translation>Show the grid at a readable size, scrolled inside the page</translation>
    </message>
    <message>
        <source>切换后核对</source>
        <translation>Check after switching</translation>
    </message>
    <message>
        <source>切换后向矩阵查询当前状态，并标出与命令不一致的输出</source>
        <translation>After a switch, read the routing back and mark outputs that differ</translation>
    </message>
    <message>
        <source>轮询：</source>
        <translation>Poll:</translation>
    </message>
    <message>
        <source> 秒</source>
        <translation> s</translation>
    </message>
    <message>
        <source>不轮询</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>启动时查询</source>
        <translation>Ask at start</translation>
    </message>
    <message>
        <source>程序启动、连接打开后向矩阵查询一次当前状态</source>
        <translation>Ask the matrix for its routing once, when the link is open after a start</translation>
    </message>
    <message>
        <source>每隔几秒向矩阵查询一次当前状态，以显示别处所做的切换；0为不查询</source>
        <translation>Read the routing every few seconds to show changes made elsewhere; 0 for never</translation>
    </message>
    <message>
        <source>方向键选择格子，回车键或空格键切换</source>
        <translation>Arrow keys choose a cell; Enter or Space switches it</translation>
    </message>
    <message>
        <source>输出 %1 ← 输入 %2, 已接通</source>
        <translation>Output %1 ← input %2, connected</translation>
    </message>
    <message>
        <source>输出 %1 ← 输入 %2, 未接通</source>
        <translation>Output %1 ← input %2, not connected</translation>
    </message>
    <message>
        <source>交叉点格子</source>
        <translation>Crosspoint grid</translation>
    </message>
    <message>
        <source>输入%1</source>
        <translation>input %1</translation>
    </message>
    <message>
        <source>输出%1</source>
        <translation>output %1</translation>
    </message>
    <message>
        <source>预选后执行</source>
        <translation>Preselect, then take</translation>
    </message>
    <message>
        <source>单击格子只作预选，按“执行”（回车键或F9）一次发出全部预选的切换</source>
        <translation>A click only preselects a cell; Take (Enter or F9) sends every preselected switch at once</translation>
    </message>
    <message>
        <source>历史记录…</source>
        <translation>History…</translation>
    </message>
    <message>
        <source>查看每次切换的时间、来源、端口和命令，可导出为CSV文件</source>
        <translation>Shows the time, origin, ports and command of every switch; exports them as CSV</translation>
    </message>
    <message>
        <source>执行</source>
        <translation>Take</translation>
    </message>
    <message>
        <source>一次发出全部预选的切换（回车键或F9）</source>
        <translation>Sends every preselected switch at once (Enter or F9)</translation>
    </message>
    <message>
        <source>清除</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>清除全部预选</source>
        <translation>Drops every preselection</translation>
    </message>
    <message>
        <source>已预选 %1 个切换，按“执行”发出</source>
        <translation>%1 preselected: press Take to send them</translation>
    </message>
</context>
<context>
    <name>ostrel::ErrorBoxGate</name>
    <message>
        <source>共 %1 个错误，以下是最近的 %2 个：
</source>
        <translation>%1 errors; the latest %2:
</translation>
    </message>
    <message>
        <source>共 %1 个错误：
</source>
        <translation>%1 errors:
</translation>
    </message>
</context>
<context>
    <name>ostrel::HistoryDialog</name>
    <message>
        <source>历史记录</source>
        <translation>History</translation>
    </message>
    <message>
        <source>输出端口：</source>
        <translation>Output:</translation>
    </message>
    <message>
        <source>全部</source>
        <translation>All</translation>
    </message>
    <message>
        <source>导出CSV…</source>
        <translation>Export CSV…</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>来源</source>
        <translation>Origin</translation>
    </message>
    <message>
        <source>操作者</source>
        <translation>Who</translation>
    </message>
    <message>
        <source>方式</source>
        <translation>Mode</translation>
    </message>
    <message>
        <source>输出←输入</source>
        <translation>Output←input</translation>
    </message>
    <message>
        <source>命令</source>
        <translation>Bytes</translation>
    </message>
    <message>
        <source>核对</source>
        <translation>Read-back</translation>
    </message>
    <message>
        <source>导出历史记录</source>
        <translation>Export the history</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>无法写入文件：%1</source>
        <translation>Cannot write the file: %1</translation>
    </message>
    <message>
        <source>历史记录不可用</source>
        <translation>The history is not available</translation>
    </message>
    <message>
        <source>仅视频</source>
        <translation>Video only</translation>
    </message>
    <message>
        <source>仅VGA</source>
        <translation>VGA only</translation>
    </message>
    <message>
        <source>仅音频</source>
        <translation>Audio only</translation>
    </message>
    <message>
        <source>%1 条</source>
        <translation>%1 switches</translation>
    </message>
    <message>
        <source>一致</source>
        <translation>Matches</translation>
    </message>
    <message>
        <source>不一致</source>
        <translation>Mismatch</translation>
    </message>
</context>
<context>
    <name>ostrel::PortNamesDialog</name>
    <message>
        <source>端口名称</source>
        <translation>Port names</translation>
    </message>
    <message>
        <source>名称只用于显示，不会发送给矩阵。锁定的输出不会被本程序切换；在按钮切换页上按住 Ctrl 单击输出端口号也可锁定或解锁。</source>
        <translation>Names are only shown, never sent to the matrix. This program does not switch a locked output; Ctrl+click on an output number of the crosspoint page locks or unlocks it too.</translation>
    </message>
    <message>
        <source>输入名称</source>
        <translation>Input name</translation>
    </message>
    <message>
        <source>输出名称</source>
        <translation>Output name</translation>
    </message>
    <message>
        <source>锁定</source>
        <translation>Locked</translation>
    </message>
    <message>
        <source>导入…</source>
        <translation>Import…</translation>
    </message>
    <message>
        <source>导出…</source>
        <translation>Export…</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv);;所有文件 (*)</source>
        <translation>CSV files (*.csv);;All files (*)</translation>
    </message>
    <message>
        <source>导入端口名称</source>
        <translation>Import port names</translation>
    </message>
    <message>
        <source>导出端口名称</source>
        <translation>Export port names</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>无法读取文件：%1</source>
        <translation>Cannot read the file: %1</translation>
    </message>
    <message>
        <source>第一行应为 kind,port,name</source>
        <translation>the first line must be kind,port,name</translation>
    </message>
    <message>
        <source>类型只能是 in 或 out</source>
        <translation>the kind must be in or out</translation>
    </message>
    <message>
        <source>端口号应为 1 到 %1</source>
        <translation>the port must be a number from 1 to %1</translation>
    </message>
    <message>
        <source>名称超过 %1 个字符</source>
        <translation>the name is longer than %1 characters</translation>
    </message>
    <message>
        <source>同一端口出现两次</source>
        <translation>the same port is named twice</translation>
    </message>
    <message>
        <source>格式错误（应为三项，以逗号分隔，UTF-8 编码）</source>
        <translation>malformed row (three fields separated by commas, UTF-8)</translation>
    </message>
    <message>
        <source>%1 第 %2 行：%3。没有导入任何名称。</source>
        <translation>%1, line %2: %3. No names were imported.</translation>
    </message>
    <message>
        <source>无法写入文件：%1</source>
        <translation>Cannot write the file: %1</translation>
    </message>
</context>
<context>
    <name>ostrel::PresetFile</name>
    <message>
        <source>无法写入预案文件 "%1"：%2</source>
        <translation>Cannot write the preset file "%1": %2</translation>
    </message>
    <message>
        <source>另一个程序正在写入它</source>
        <translation>another program is writing it</translation>
    </message>
    <message>
        <source>无法建立锁文件</source>
        <translation>its lock file cannot be made</translation>
    </message>
    <message>
        <source>无法打开预案文件</source>
        <translation>Cannot open the preset file</translation>
    </message>
    <message>
        <source>无法读取预案文件</source>
        <translation>Cannot read the preset file</translation>
    </message>
    <message>
        <source>无法创建预案文件</source>
        <translation>Cannot create the preset file</translation>
    </message>
    <message>
        <source>无法写入预案文件</source>
        <translation>Cannot write the preset file</translation>
    </message>
    <message>
        <source>这是一个目录</source>
        <translation>it is a folder</translation>
    </message>
    <message>
        <source>%1 &quot;%2&quot;：%3</source>
        <translation>%1 &quot;%2&quot;: %3</translation>
    </message>
</context>
<context>
    <name>ostrel::PresetPage</name>
    <message>
        <source>矩阵切换预案(*.vxp)</source>
        <translation>Matrix presets (*.vxp)</translation>
    </message>
    <message>
        <source>预案列表</source>
        <translation>Preset list</translation>
    </message>
    <message>
        <source>预案名称：</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>当前预案项的名称</source>
        <translation>Name of the current preset</translation>
    </message>
    <message>
        <source>矩阵切换：</source>
        <translation>Routing:</translation>
    </message>
    <message>
        <source>当前预案项对应的矩阵切换方式，可指定多对输出、输入端口，用空格隔开；在行末可指定切换类型：&lt;[{</source>
        <translation>Output-input port pairs by spaces; may end in &lt; [ or {</translation>
    </message>
    <message>
        <source>自动调度：</source>
        <translation>Schedule:</translation>
    </message>
    <message>
        <source>定时切换:</source>
        <translation>At time:</translation>
    </message>
    <message>
        <source>定时切换，只在指定的时刻才进行切换</source>
        <translation>Timed: switch only at the given time of day</translation>
    </message>
    <message>
        <source>时</source>
        <translation>h</translation>
    </message>
    <message>
        <source>分</source>
        <translation>m</translation>
    </message>
    <message>
        <source>持续时间(秒):</source>
        <translation>Duration (s):</translation>
    </message>
    <message>
        <source>当前预案项的持续时间，到时后会自动进行下一预案项的切换</source>
        <translation>How long this preset lasts before the next one</translation>
    </message>
    <message>
        <source>秒</source>
        <translation>s</translation>
    </message>
    <message>
        <source>把当前预案项向上移动一行</source>
        <translation>Move the current preset up one row</translation>
    </message>
    <message>
        <source>把当前预案项向下移动一行</source>
        <translation>Move the current preset down one row</translation>
    </message>
    <message>
        <source>编辑</source>
        <translation>Edit</translation>
    </message>
    <message>
        <source>编辑、修改当前的预案项，修改完毕请按[更新]按钮</source>
        <translation>Edit the current preset; press [Update] when done</translation>
    </message>
    <message>
        <source>更新</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>完成预案项的修改，并在预案列表中更新当前项</source>
        <translation>Finish editing and update the current preset in the list</translation>
    </message>
    <message>
        <source>追加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>在预案列表的末尾追加一个空的预案项，并允许编辑此项</source>
        <translation>Add an empty preset at the end of the list and edit it</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>从预案列表中删除当前的预案项</source>
        <translation>Delete the current preset from the list</translation>
    </message>
    <message>
        <source>预案切换</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>立即用当前的预案项制定的方式切换矩阵</source>
        <translation>Switch the matrix to the current preset now</translation>
    </message>
    <message>
        <source>开始预案的自动调度</source>
        <translation>Run the preset schedule</translation>
    </message>
    <message>
        <source>指定或取消预案的自动调度</source>
        <translation>Start or stop the automatic preset schedule</translation>
    </message>
    <message>
        <source>预案文件名：</source>
        <translation>Preset file:</translation>
    </message>
    <message>
        <source>预案文件所在的目录及名称</source>
        <translation>Folder and name of the preset file</translation>
    </message>
    <message>
        <source>打开预案文件</source>
        <translation>Open presets</translation>
    </message>
    <message>
        <source>打开某个已存在的预案文件</source>
        <translation>Open an existing preset file</translation>
    </message>
    <message>
        <source>保存预案文件</source>
        <translation>Save presets</translation>
    </message>
    <message>
        <source>把当前在上面预案列表中的文件保存到磁盘</source>
        <translation>Save the preset list above to a file</translation>
    </message>
    <message>
        <source>预案名称</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>矩阵切换</source>
        <translation>Routing</translation>
    </message>
    <message>
        <source>自动调度</source>
        <translation>Schedule</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>文件已存在，是否覆盖？</source>
        <translation>The file exists. Replace it?</translation>
    </message>
    <message>
        <source>上移</source>
        <translation>Move up</translation>
    </message>
    <message>
        <source>下移</source>
        <translation>Move down</translation>
    </message>
    <message>
        <source>正在读取预案文件 %1：%2%</source>
        <translation>Reading the preset file %1: %2%</translation>
    </message>
    <message>
        <source>预案文件 %1 看起来是 UTF-8 文本，预案名称无法识别；请另存为 GBK 编码</source>
        <translation>The preset file %1 looks like UTF-8 text, in which no preset name is found; save it as GBK</translation>
    </message>
    <message>
        <source>已重新读取在磁盘上被修改的预案文件 %1</source>
        <translation>Reloaded the preset file %1, changed on disk</translation>
    </message>
    <message>
        <source>无法重新读取在磁盘上被修改的预案文件：%1</source>
        <translation>Cannot reload the preset file changed on disk: %1</translation>
    </message>
    <message>
        <source>预案文件 %1 已在磁盘上被修改。放弃未保存的修改并重新读取吗？</source>
        <translation>The preset file %1 was changed on disk. Discard the unsaved changes and reload it?</translation>
    </message>
</context>
<context>
    <name>ostrel::Router</name>
    <message>
        <source>端口超出矩阵的范围（%1 × %2），未切换</source>
        <translation>A port outside the matrix (%1 × %2): not switched</translation>
    </message>
    <message>
        <source>输出%1已锁定，未切换</source>
        <translation>Output %1 is locked: not switched</translation>
    </message>
    <message>
        <source>端口号大于99时不能仅切换VGA，未切换</source>
        <translation>VGA only cannot be switched for ports above 99: not switched</translation>
    </message>
    <message>
        <source>没有预选的切换，未发送命令</source>
        <translation>Nothing is preselected: nothing sent</translation>
    </message>
    <message>
        <source>已锁定的输出未切换：%1；未发送命令</source>
        <translation>Locked outputs left alone: %1; nothing sent</translation>
    </message>
    <message>
        <source>仅VGA方式一次只能执行一个端口号不大于99的切换，未切换</source>
        <translation>VGA only takes one route of ports up to 99 at a time: not switched</translation>
    </message>
    <message>
        <source>已锁定的输出未切换：%1</source>
        <translation>Locked outputs left alone: %1</translation>
    </message>
</context>
<context>
    <name>ostrel::RoutingHistory</name>
    <message>
        <source>切换前的路由未知，无法撤销</source>
        <translation>Routing before the switch unknown: nothing to undo</translation>
    </message>
</context>
<context>
    <name>ostrel::SettingsPage</name>
    <message>
        <source>控制方式</source>
        <translation>Connection</translation>
    </message>
    <message>
        <source>直接通过串口</source>
        <translation>Serial port</translation>
    </message>
    <message>
        <source>端口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>请选择与矩阵相连的串口</source>
        <translation>Choose the serial port the matrix is connected to</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>选择串口速度</source>
        <translation>Choose the speed of the serial port</translation>
    </message>
    <message>
        <source>服务</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>作为矩阵控制服务器</source>
        <translation>Act as matrix control server</translation>
    </message>
    <message>
        <source>通过网络</source>
        <translation>Network</translation>
    </message>
    <message>
        <source>矩阵控制服务器</source>
        <translation>Matrix control server</translation>
    </message>
    <message>
        <source>名称或IP地址：</source>
        <translation>Host or IP:</translation>
    </message>
    <message>
        <source>矩阵设置</source>
        <translation>Matrix</translation>
    </message>
    <message>
        <source>设备号：</source>
        <translation>ID:</translation>
    </message>
    <message>
        <source>设备为一个字符，指示要控制的矩阵；*为设备广播号</source>
        <translation>One character naming the matrix; * addresses all</translation>
    </message>
    <message>
        <source>重新设置</source>
        <translation>Set ID</translation>
    </message>
    <message>
        <source>发送命令，设置设备号</source>
        <translation>Send a command that sets the device ID</translation>
    </message>
    <message>
        <source>自动获取</source>
        <translation>Detect</translation>
    </message>
    <message>
        <source>发送广播查询命令，查询设备号</source>
        <translation>Broadcast a query for the device ID</translation>
    </message>
    <message>
        <source>型号：</source>
        <translation>Model:</translation>
    </message>
    <message>
        <source>请选择、输入矩阵的型号，如：VGA-4x2</source>
        <translation>Choose or type the matrix model, for example VGA-4x2</translation>
    </message>
    <message>
        <source>发送广播查询命令，查询设备型号</source>
        <translation>Broadcast a query for the matrix model</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>无法打开串口:%1</source>
        <translation>Cannot open serial port %1</translation>
    </message>
    <message>
        <source>通过本机的串口直接控制矩阵</source>
        <translation>Control the matrix directly through a serial port of this computer</translation>
    </message>
    <message>
        <source>通过网络上的矩阵控制服务器控制矩阵</source>
        <translation>Control the matrix through a matrix control server on the network</translation>
    </message>
    <message>
        <source>让网络上的其他工作站通过本机的串口控制矩阵</source>
        <translation>Let other workstations on the network control the matrix through this computer&apos;s serial port</translation>
    </message>
    <message>
        <source>矩阵控制服务器的名称或IP地址，可在后面加:端口号</source>
        <translation>Name or IP address of the matrix control server, optionally followed by :port</translation>
    </message>
    <message>
        <source>端口名称…</source>
        <translation>Port names…</translation>
    </message>
    <message>
        <source>网页面板…</source>
        <translation>Web panel…</translation>
    </message>
    <message>
        <source>网页面板的地址、是否在监听，生成新的访问令牌</source>
        <translation>The browser panel&apos;s address, whether it listens, and a new access token</translation>
    </message>
    <message>
        <source>为输入、输出端口命名，锁定输出端口</source>
        <translation>Name the inputs and outputs, lock outputs</translation>
    </message>
    <message>
        <source>%1（等待重连）</source>
        <translation>%1 (reconnecting)</translation>
    </message>
    <message>
        <source>串口设备：</source>
        <translation>Serial device:</translation>
    </message>
    <message>
        <source>所选串口对应的设备，可从本机的串口设备中选择或输入路径，回车后打开</source>
        <translation>The device behind the selected port: choose one of this machine's serial devices or type a path, then press Enter to open it</translation>
    </message>
    <message>
        <source>界面语言：</source>
        <translation>Language:</translation>
    </message>
    <message>
        <source>选择界面语言，下次启动程序时生效</source>
        <translation>Choose the interface language; it applies when the program next starts</translation>
    </message>
    <message>
        <source>下次启动程序时使用所选的语言</source>
        <translation>The chosen language applies when the program next starts</translation>
    </message>
    <message>
        <source>无法保存设置文件：%1</source>
        <translation>Cannot save the settings file: %1</translation>
    </message>
    <message>
        <source>中文</source>
        <translation>Chinese</translation>
    </message>
    <message>
        <source>选择协议文件</source>
        <translation>Choose a dialect file</translation>
    </message>
    <message>
        <source>矩阵协议文件 (*.dialect);;所有文件 (*)</source>
        <translation>Dialect files (*.dialect);;All files (*)</translation>
    </message>
    <message>
        <source>矩阵协议：</source>
        <translation>Dialect:</translation>
    </message>
    <message>
        <source>矩阵使用的控制协议，选择后立即生效；其他矩阵的协议可从自己编写的协议文件载入</source>
        <translation>The protocol the matrix speaks; a choice applies at once. Another kind of matrix can be described in a dialect file of your own</translation>
    </message>
    <message>
        <source>无法使用矩阵协议 %1，现在使用本程序自己的协议（native）：
%2</source>
        <translation>Cannot use the dialect %1; the matrix is spoken to in the program&apos;s own protocol (native):
%2</translation>
    </message>
    <message>
        <source>无法使用这个矩阵协议，仍使用 %1：
%2</source>
        <translation>Cannot use this dialect; the matrix is still spoken to in %1:
%2</translation>
    </message>
    <message>
        <source>本程序自己的协议，有设备号、型号查询和二进制切换</source>
        <translation>The program&apos;s own protocol, with the device identifier, model detection and binary switching</translation>
    </message>
    <message>
        <source>协议文件…</source>
        <translation>Dialect file…</translation>
    </message>
    <message>
        <source>载入自己编写的协议文件（*.dialect）</source>
        <translation>Load a dialect file of your own (*.dialect)</translation>
    </message>
    <message>
        <source>矩阵的协议（%1）没有设备号，设备号只用于本程序自己的协议</source>
        <translation>The matrix&apos;s dialect (%1) has no device identifier; only the native protocol has one</translation>
    </message>
    <message>
        <source>矩阵的协议（%1）不能查询型号，请选择或输入矩阵的型号</source>
        <translation>The matrix&apos;s dialect (%1) cannot report its model: choose or type the model</translation>
    </message>
</context>
<context>
    <name>ostrel::SwitchVerifier</name>
    <message>
        <source>核对不一致：输出 %1</source>
        <translation>Mismatch at output %1</translation>
    </message>
</context>
<context>
    <name>ostrel::TForm1</name>
    <message>
        <source>它的文件夹位置上是一个文件</source>
        <translation>a file stands where its folder should be</translation>
    </message>
    <message>
        <source>文件只读</source>
        <translation>the file is read-only</translation>
    </message>
    <message>
        <source>文件夹不可写</source>
        <translation>the folder cannot be written</translation>
    </message>
    <message>
        <source>写入失败，磁盘可能已满</source>
        <translation>writing failed; the disk may be full</translation>
    </message>
    <message>
        <source>无法保存设置到 %1（%2）：这次的更改没有保存。</source>
        <translation>Cannot store the settings in %1 (%2): the changes of this run are not saved.</translation>
    </message>
    <message>
        <source>Ostrel  （Ver 2.1.0 [2008.4.25]）</source>
        <translation>Ostrel  (Ver 2.1.0 [2008.4.25])</translation>
    </message>
    <message>
        <source>矩阵控制</source>
        <translation>Control</translation>
    </message>
    <message>
        <source>按钮切换</source>
        <translation>Crosspoints</translation>
    </message>
    <message>
        <source>预案管理</source>
        <translation>Presets</translation>
    </message>
    <message>
        <source>参数设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>说明</source>
        <translation>About</translation>
    </message>
</context>
<context>
    <name>ostrel::Router</name>
    <message>
        <source>矩阵的串口设备已断开，正在等待它回来：未发送</source>
        <translation>The matrix&apos;s serial device is gone; waiting for it to come back: nothing sent</translation>
    </message>
    <message>
        <source>矩阵的协议（%1）没有“%2”这种切换方式，未切换</source>
        <translation>The matrix&apos;s dialect (%1) has no &quot;%2&quot; switch: not switched</translation>
    </message>
    <message>
        <source>矩阵报告错误：%1</source>
        <translation>The matrix reports an error: %1</translation>
    </message>
    <message>
        <source>全部</source>
        <translation>All</translation>
    </message>
    <message>
        <source>仅视频</source>
        <translation>Video only</translation>
    </message>
    <message>
        <source>仅VGA</source>
        <translation>VGA only</translation>
    </message>
    <message>
        <source>仅音频</source>
        <translation>Audio only</translation>
    </message>
</context>
<context>
    <name>ostrel::WebPanelDialog</name>
    <message>
        <source>网页面板</source>
        <translation>Browser panel</translation>
    </message>
    <message>
        <source>新令牌：</source>
        <translation>New token:</translation>
    </message>
    <message>
        <source>令牌只在生成时显示这一次</source>
        <translation>A token is shown this once, when it is made</translation>
    </message>
    <message>
        <source>登录链接的二维码</source>
        <translation>QR code of the sign-in link</translation>
    </message>
    <message>
        <source>用手机扫描即可登录网页面板（链接中含有令牌，请勿外传）</source>
        <translation>Scan it with a phone to sign in to the browser panel (the link holds the token: do not pass it on)</translation>
    </message>
    <message>
        <source>新令牌</source>
        <translation>New token</translation>
    </message>
    <message>
        <source>生成新的访问令牌；旧令牌和用它登录的浏览器立即失效</source>
        <translation>Make a new access token; the old one and the browsers signed in with it stop working at once</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>网页面板未开启：用 --http 端口 启动本程序，或在设置文件的 [web] 中设定 Port。</source>
        <translation>The browser panel is off: start the program with --http PORT, or set Port in [web] of the settings file.</translation>
    </message>
    <message>
        <source>网页面板正在监听：%1</source>
        <translation>The browser panel listens on %1</translation>
    </message>
    <message>
        <source>网页面板未在监听：它随“作为矩阵控制服务器”一起运行（端口 %1）。</source>
        <translation>The browser panel is not listening: it runs with &quot;Act as matrix control server&quot; (port %1).</translation>
    </message>
    <message>
        <source>无法保存新令牌到 %1，旧令牌仍然有效。</source>
        <translation>Cannot store the new token in %1; the old token stays valid.</translation>
    </message>
    <message>
        <source>开启网页面板，端口：</source>
        <translation>Browser panel on, port:</translation>
    </message>
    <message>
        <source>在所给的TCP端口上开启或关闭网页面板，立即生效并保存到设置文件</source>
        <translation>Turn the browser panel on or off at this TCP port, at once and kept in the settings file</translation>
    </message>
    <message>
        <source>网页面板端口</source>
        <translation>Browser panel port</translation>
    </message>
    <message>
        <source>无法保存设置文件：%1</source>
        <translation>Cannot save the settings file: %1</translation>
    </message>
</context>
<context>
    <name>ostrel::AxisRuler</name>
    <message>
        <source>已锁定：本程序不切换此输出（Ctrl+单击解锁）</source>
        <translation>Locked: this program does not switch it (Ctrl+click unlocks)</translation>
    </message>
    <message>
        <source>Ctrl+单击锁定此输出</source>
        <translation>Ctrl+click locks this output</translation>
    </message>
</context>
</TS>
