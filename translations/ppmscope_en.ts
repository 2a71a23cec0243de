<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>Commands</name>
    <message>
        <source>你输入的原设备地址格式有误!</source>
        <translation>The present device address you entered is not valid!</translation>
    </message>
    <message>
        <source>你输入的目标设备地址格式有误!</source>
        <translation>The new device address you entered is not valid!</translation>
    </message>
    <message>
        <source>请指定正确的设备地址，正确值范围为1-35</source>
        <translation>Please give a valid device address, from 1 to 35</translation>
    </message>
    <message>
        <source>请指定正确的设备地址，正确值范围为1-35!</source>
        <translation>Please give a valid device address, from 1 to 35!</translation>
    </message>
    <message>
        <source>打开串口出错，请确定串口是否已被占用</source>
        <translation>Cannot open the serial port: check whether another program is using it</translation>
    </message>
    <message>
        <source>你输入的值有误!</source>
        <translation>The value you entered is not valid!</translation>
    </message>
    <message>
        <source>你输入的定时时长格式有误，应该为数字，值范围为100-60000!</source>
        <translation>The period you entered is not valid: it must be a number from 100 to 60000!</translation>
    </message>
    <message>
        <source>你输入的定时时长格式有误，应该为数字，值范围为50-60000!</source>
        <translation>The period you entered is not valid: it must be a number from 50 to 60000!</translation>
    </message>
    <message>
        <source>请选择端口</source>
        <translation>Please choose a port</translation>
    </message>
    <message>
        <source>所选的串行端口已被其他设备所使用!</source>
        <translation>The chosen serial port is in use by another device!</translation>
    </message>
    <message>
        <source>系统信息</source>
        <translation>System information</translation>
    </message>
    <message>
        <source>串口设置保存成功</source>
        <translation>Serial port settings saved</translation>
    </message>
    <message>
        <source>系统提示</source>
        <translation>System notice</translation>
    </message>
    <message>
        <source>串口设置保存失败，无法写入 comm.set</source>
        <translation>Serial port settings not saved: cannot write comm.set</translation>
    </message>
    <message>
        <source>你输入的设备地址格式有误!</source>
        <translation>The device address you entered is not valid!</translation>
    </message>
    <message>
        <source>你输入的功能码格式有误!</source>
        <translation>The function code you entered is not valid!</translation>
    </message>
    <message>
        <source>你输入的数据长度格式有误!</source>
        <translation>The data length you entered is not valid!</translation>
    </message>
    <message>
        <source>你输入的起始地址格式有误!</source>
        <translation>The start address you entered is not valid!</translation>
    </message>
    <message>
        <source>你输入的数据长度格式有误,正确的值应该为1-7!</source>
        <translation>The data length you entered is not valid: it must be 1 to 7!</translation>
    </message>
</context>
<context>
    <name>FrameLog</name>
    <message>
        <source>发送</source>
        <translation>Sent</translation>
    </message>
    <message>
        <source>接收</source>
        <translation>Received</translation>
    </message>
    <message>
        <source>无应答</source>
        <translation>No reply</translation>
    </message>
    <message>
        <source> (迟到)</source>
        <translation> (late)</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>方向</source>
        <translation>Direction</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>功能</source>
        <translation>Function</translation>
    </message>
    <message>
        <source>数据</source>
        <translation>Bytes</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>应答 (ms)</source>
        <translation>Reply (ms)</translation>
    </message>
    <message>
        <source>寄存器值</source>
        <translation>Registers</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source> (迟到)</source>
        <translation> (late)</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>File</translation>
    </message>
    <message>
        <source>开始记录…</source>
        <translation>Start recording…</translation>
    </message>
    <message>
        <source>停止记录</source>
        <translation>Stop recording</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>视图</source>
        <translation>View</translation>
    </message>
    <message>
        <source>通信监视</source>
        <translation>Traffic monitor</translation>
    </message>
    <message>
        <source>趋势图</source>
        <translation>Trend</translation>
    </message>
    <message>
        <source>工具</source>
        <translation>Tools</translation>
    </message>
    <message>
        <source>应答超时…</source>
        <translation>Reply timeout…</translation>
    </message>
    <message>
        <source>稳定判据…</source>
        <translation>Stability criteria…</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>关于 ppmscope</source>
        <translation>About ppmscope</translation>
    </message>
    <message>
        <source>Language (语言)</source>
        <translation>Language (语言)</translation>
    </message>
    <message>
        <source>语言将在下次启动 ppmscope 时更改。</source>
        <translation>The language changes at the next start of ppmscope.</translation>
    </message>
    <message>
        <source>应答超时</source>
        <translation>Reply timeout</translation>
    </message>
    <message>
        <source>请求发出后等待应答的时间 (ms):</source>
        <translation>Time to wait for a reply after a request (ms):</translation>
    </message>
    <message>
        <source>&lt;b&gt;ppmscope %1&lt;/b&gt;&lt;br&gt;红外二氧化碳传感器 Modbus RTU 调试工具&lt;br&gt;&lt;br&gt;许可证: %2&lt;br&gt;Qt %3&lt;br&gt;&lt;a href=&quot;%4&quot;&gt;%4&lt;/a&gt;</source>
        <translation>&lt;b&gt;ppmscope %1&lt;/b&gt;&lt;br&gt;Modbus RTU service tool for infrared CO2 sensors&lt;br&gt;&lt;br&gt;License: %2&lt;br&gt;Qt %3&lt;br&gt;&lt;a href=&quot;%4&quot;&gt;%4&lt;/a&gt;</translation>
    </message>
    <message>
        <source>未打开</source>
        <translation>Not open</translation>
    </message>
    <message>
        <source>成功 %1 / 错误 %2 / 超时 %3 / 丢失 %4%</source>
        <translation>OK %1 / errors %2 / timeouts %3 / lost %4%</translation>
    </message>
    <message>
        <source>上次: </source>
        <translation>Last: </translation>
    </message>
    <message>
        <source>记录文件夹</source>
        <translation>Recording folder</translation>
    </message>
    <message>
        <source>● 记录中 </source>
        <translation>● Recording </translation>
    </message>
    <message>
        <source>稳定判据</source>
        <translation>Stability criteria</translation>
    </message>
    <message>
        <source>时间窗口:</source>
        <translation>Time window:</translation>
    </message>
    <message>
        <source>最大波动 (max − min):</source>
        <translation>Largest spread (max − min):</translation>
    </message>
    <message>
        <source>最大斜率 |ppm/min|:</source>
        <translation>Largest slope |ppm/min|:</translation>
    </message>
</context>
<context>
    <name>Recorder</name>
    <message>
        <source>无法在 %1 中建立记录文件: %2</source>
        <translation>Cannot create a recording file in %1: %2</translation>
    </message>
    <message>
        <source>记录已停止: 写入 %1 失败 (%2)。已写入的记录保留在文件中。</source>
        <translation>Recording stopped: writing %1 failed (%2). What was written stays in the file.</translation>
    </message>
</context>
<context>
    <name>Stability</name>
    <message>
        <source>稳定</source>
        <translation>Stable</translation>
    </message>
    <message>
        <source>未稳定</source>
        <translation>Not stable</translation>
    </message>
    <message>
        <source> · 数据不足</source>
        <translation> · too little data</translation>
    </message>
    <message>
        <source>%1 · 波动 %2 ppm · 斜率 %3 ppm/min</source>
        <translation>%1 · spread %2 ppm · slope %3 ppm/min</translation>
    </message>
</context>
<context>
    <name>TrafficMonitor</name>
    <message>
        <source>通信监视</source>
        <translation>Traffic monitor</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>画面停住; 记录照常进行</source>
        <translation>Freezes the table; capture goes on</translation>
    </message>
    <message>
        <source>跟随</source>
        <translation>Follow</translation>
    </message>
    <message>
        <source>新的一行出现时滚到最后; 向上滚动时自动关闭</source>
        <translation>Scrolls to each new row; scrolling up turns it off</translation>
    </message>
    <message>
        <source>清除</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>只看错误</source>
        <translation>Errors only</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>全部</source>
        <translation>All</translation>
    </message>
    <message>
        <source>数据含</source>
        <translation>Bytes with</translation>
    </message>
    <message>
        <source>十六进制, 如 01 03</source>
        <translation>Hex, e.g. 01 03</translation>
    </message>
    <message>
        <source>复制</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>选中的行复制为文本 (Ctrl+C)</source>
        <translation>Copies the selected rows as text (Ctrl+C)</translation>
    </message>
    <message>
        <source>保存…</source>
        <translation>Save…</translation>
    </message>
    <message>
        <source>全部记录存为 CSV 或文本</source>
        <translation>Saves every kept row as CSV or text</translation>
    </message>
    <message>
        <source>保留帧数</source>
        <translation>Frames kept</translation>
    </message>
    <message>
        <source>统计</source>
        <translation>Statistics</translation>
    </message>
    <message>
        <source>统计清零</source>
        <translation>Reset statistics</translation>
    </message>
    <message>
        <source>迟到 %1</source>
        <translation>late %1</translation>
    </message>
    <message>
        <source>请求 %1</source>
        <translation>Requests %1</translation>
    </message>
    <message>
        <source>应答: </source>
        <translation>Replies: </translation>
    </message>
    <message>
        <source>无应答 %1, 丢失 %2%</source>
        <translation>No reply %1, lost %2%</translation>
    </message>
    <message>
        <source>应答时间 (ms): 最小 %1 / 平均 %2 / p50 %3 / p95 %4 / 最大 %5</source>
        <translation>Reply time (ms): min %1 / mean %2 / p50 %3 / p95 %4 / max %5</translation>
    </message>
    <message>
        <source>每秒 %1 次</source>
        <translation>%1 per second</translation>
    </message>
    <message>
        <source>%1 行</source>
        <translation>%1 rows</translation>
    </message>
    <message>
        <source>, 已暂停, %1 行等待显示</source>
        <translation>, paused, %1 rows waiting</translation>
    </message>
    <message>
        <source>保存通信记录</source>
        <translation>Save traffic log</translation>
    </message>
    <message>
        <source>文本 (*.txt)</source>
        <translation>Text (*.txt)</translation>
    </message>
    <message>
        <source>已保存: %1</source>
        <translation>Saved: %1</translation>
    </message>
    <message>
        <source>保存失败: %1</source>
        <translation>Save failed: %1</translation>
    </message>
</context>
<context>
    <name>TrendWindow</name>
    <message>
        <source>温度</source>
        <translation>Temperature</translation>
    </message>
    <message>
        <source>湿度</source>
        <translation>Humidity</translation>
    </message>
    <message>
        <source>气压</source>
        <translation>Pressure</translation>
    </message>
    <message>
        <source>1 分钟</source>
        <translation>1 min</translation>
    </message>
    <message>
        <source>10 分钟</source>
        <translation>10 min</translation>
    </message>
    <message>
        <source>1 小时</source>
        <translation>1 h</translation>
    </message>
    <message>
        <source>24 小时</source>
        <translation>24 h</translation>
    </message>
    <message>
        <source>全部</source>
        <translation>All</translation>
    </message>
    <message>
        <source>趋势图</source>
        <translation>Trend</translation>
    </message>
    <message>
        <source>时间跨度:</source>
        <translation>Span:</translation>
    </message>
    <message>
        <source>跟随最新</source>
        <translation>Follow newest</translation>
    </message>
    <message>
        <source>拖动或缩放时间轴会暂停跟随</source>
        <translation>Dragging or zooming the time axis pauses following</translation>
    </message>
    <message>
        <source>导出 PNG…</source>
        <translation>Export PNG…</translation>
    </message>
    <message>
        <source>导出 SVG…</source>
        <translation>Export SVG…</translation>
    </message>
    <message>
        <source>可见范围内无数据</source>
        <translation>No data in view</translation>
    </message>
    <message>
        <source>CO2 最小 %1 · 最大 %2 · 平均 %3 · 标准差 %4 ppm (%5 个读数)</source>
        <translation>CO2 min %1 · max %2 · mean %3 · std. dev. %4 ppm (%5 readings)</translation>
    </message>
    <message>
        <source>导出趋势图</source>
        <translation>Export trend</translation>
    </message>
    <message>
        <source>无法写入 %1</source>
        <translation>Cannot write %1</translation>
    </message>
</context>
<context>
    <name>frmMain</name>
    <message>
        <source>ppmscope 红外二氧化碳传感器调试工具 - ppmscope 项目 https://ppmscope.invalid</source>
        <translation>ppmscope infrared CO2 sensor service tool - ppmscope project https://ppmscope.invalid</translation>
    </message>
    <message>
        <source>MODBUS设置</source>
        <translation>MODBUS</translation>
    </message>
    <message>
        <source>设备地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>功 能 码</source>
        <translation>Function</translation>
    </message>
    <message>
        <source>超始地址</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>数据长度</source>
        <translation>Length</translation>
    </message>
    <message>
        <source>串口设置</source>
        <translation>Serial port</translation>
    </message>
    <message>
        <source>串口号</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud</translation>
    </message>
    <message>
        <source>保存设置</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>观察窗</source>
        <translation>Readings</translation>
    </message>
    <message>
        <source>二氧化碳浓度值</source>
        <translation>CO2</translation>
    </message>
    <message>
        <source>温     度</source>
        <translation>Temperature</translation>
    </message>
    <message>
        <source>湿     度</source>
        <translation>Humidity</translation>
    </message>
    <message>
        <source>气     压</source>
        <translation>Pressure</translation>
    </message>
    <message>
        <source>运行状态指示</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>数据采集通讯状态指示</source>
        <translation>Data link status</translation>
    </message>
    <message>
        <source>误码率</source>
        <translation>Events</translation>
    </message>
    <message>
        <source>测试统计</source>
        <translation>Polls</translation>
    </message>
    <message>
        <source>参数</source>
        <translation>Parameters</translation>
    </message>
    <message>
        <source>酸性量程缩放系数</source>
        <translation>Scale factor</translation>
    </message>
    <message>
        <source>值范围为：0.2000-5.0000</source>
        <translation>Range: 0.2000-5.0000</translation>
    </message>
    <message>
        <source>偏移量</source>
        <translation>Offset</translation>
    </message>
    <message>
        <source>值范围为：0-1400，默认为700</source>
        <translation>Range: 0-1400, default 700</translation>
    </message>
    <message>
        <source>报警值</source>
        <translation>Alarm</translation>
    </message>
    <message>
        <source>读出</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>写入</source>
        <translation>Write</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>设备地址修改操作</source>
        <translation>Change the device address</translation>
    </message>
    <message>
        <source>将地址       改为</source>
        <translation>From           to</translation>
    </message>
    <message>
        <source>地址值范围为：1-35</source>
        <translation>Range: 1-35</translation>
    </message>
    <message>
        <source>执行</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>读地址</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>数据查询操作</source>
        <translation>Data query</translation>
    </message>
    <message>
        <source>定时时长(ms)</source>
        <translation>Period (ms)</translation>
    </message>
    <message>
        <source>单次</source>
        <translation>Once</translation>
    </message>
    <message>
        <source>循环</source>
        <translation>Cycle</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>二次开发命令观察窗口</source>
        <translation>Frames for integrators</translation>
    </message>
    <message>
        <source>发送命令:</source>
        <translation>Sent:</translation>
    </message>
    <message>
        <source>接收命令:</source>
        <translation>Received:</translation>
    </message>
    <message>
        <source>由 ppmscope 项目开发    电话：（无）    网址：https://ppmscope.invalid</source>
        <translation>By the ppmscope project    Phone: (none)    Web: https://ppmscope.invalid</translation>
    </message>
</context>
<context>
    <name>modbus</name>
    <message>
        <source>非法功能</source>
        <translation>Illegal function</translation>
    </message>
    <message>
        <source>非法数据地址</source>
        <translation>Illegal data address</translation>
    </message>
    <message>
        <source>非法数据值</source>
        <translation>Illegal data value</translation>
    </message>
    <message>
        <source>从站设备故障</source>
        <translation>Server device failure</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>Acknowledge</translation>
    </message>
    <message>
        <source>从站设备忙</source>
        <translation>Server device busy</translation>
    </message>
    <message>
        <source>存储奇偶性差错</source>
        <translation>Memory parity error</translation>
    </message>
    <message>
        <source>网关路径不可用</source>
        <translation>Gateway path unavailable</translation>
    </message>
    <message>
        <source>网关目标设备无响应</source>
        <translation>Gateway target did not respond</translation>
    </message>
    <message>
        <source>读保持寄存器</source>
        <translation>Read holding registers</translation>
    </message>
    <message>
        <source>读输入寄存器</source>
        <translation>Read input registers</translation>
    </message>
    <message>
        <source>写单个寄存器</source>
        <translation>Write single register</translation>
    </message>
    <message>
        <source>写多个线圈</source>
        <translation>Write multiple coils</translation>
    </message>
    <message>
        <source>写多个寄存器</source>
        <translation>Write multiple registers</translation>
    </message>
    <message>
        <source>读地址</source>
        <translation>Read address</translation>
    </message>
    <message>
        <source>成功</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>异常应答</source>
        <translation>Exception</translation>
    </message>
    <message>
        <source>CRC错误</source>
        <translation>Bad CRC</translation>
    </message>
    <message>
        <source>地址不符</source>
        <translation>Wrong address</translation>
    </message>
    <message>
        <source>功能码不符</source>
        <translation>Wrong function</translation>
    </message>
    <message>
        <source>长度不符</source>
        <translation>Wrong length</translation>
    </message>
    <message>
        <source>回显不符</source>
        <translation>Wrong echo</translation>
    </message>
    <message>
        <source>不完整</source>
        <translation>Incomplete</translation>
    </message>
    <message>
        <source>无应答</source>
        <translation>No reply</translation>
    </message>
</context>
</TS>
