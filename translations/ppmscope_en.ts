<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>AddressAssignWindow</name>
    <message>
        <source>地址分配</source>
        <translation>Address assignment</translation>
    </message>
    <message>
        <source>传感器</source>
        <translation>Sensor</translation>
    </message>
    <message>
        <source>扫描结果:</source>
        <translation>Scan result:</translation>
    </message>
    <message>
        <source>当前地址:</source>
        <translation>Present address:</translation>
    </message>
    <message>
        <source>波特率:</source>
        <translation>Baud:</translation>
    </message>
    <message>
        <source>新地址:</source>
        <translation>New address:</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>地址 %1 · %2 波特</source>
        <translation>Address %1 · %2 baud</translation>
    </message>
    <message>
        <source> · %1 ppm</source>
        <translation> · %1 ppm</translation>
    </message>
    <message>
        <source> · 可疑</source>
        <translation> · suspect</translation>
    </message>
    <message>
        <source>无扫描结果, 请手动填写</source>
        <translation>No scan result: fill in by hand</translation>
    </message>
    <message>
        <source>选择扫描到的传感器</source>
        <translation>Choose a sensor found by the scan</translation>
    </message>
    <message>
        <source> …</source>
        <translation> …</translation>
    </message>
    <message>
        <source>✔ %1: %2</source>
        <translation>✔ %1: %2</translation>
    </message>
    <message>
        <source>✘ %1: %2</source>
        <translation>✘ %1: %2</translation>
    </message>
    <message>
        <source>结果: %1。%2</source>
        <translation>Result: %1. %2</translation>
    </message>
</context>
<context>
    <name>AddressAssignment</name>
    <message>
        <source>检查原地址应答</source>
        <translation>Check the present address replies</translation>
    </message>
    <message>
        <source>检查目标地址空闲</source>
        <translation>Check the new address is free</translation>
    </message>
    <message>
        <source>发送地址修改</source>
        <translation>Send the address change</translation>
    </message>
    <message>
        <source>检查新地址应答</source>
        <translation>Check the new address replies</translation>
    </message>
    <message>
        <source>检查原地址不再应答</source>
        <translation>Check the old address is silent</translation>
    </message>
    <message>
        <source>地址已修改</source>
        <translation>Address changed</translation>
    </message>
    <message>
        <source>已拒绝: 目标地址已被占用</source>
        <translation>Refused: the new address is in use</translation>
    </message>
    <message>
        <source>传感器未执行地址修改</source>
        <translation>The sensor did not change its address</translation>
    </message>
    <message>
        <source>新旧地址均有应答</source>
        <translation>Both old and new address reply</translation>
    </message>
    <message>
        <source>无应答</source>
        <translation>No reply</translation>
    </message>
    <message>
        <source>原地址应答有误</source>
        <translation>Bad reply from the present address</translation>
    </message>
    <message>
        <source>已取消</source>
        <translation>Cancelled</translation>
    </message>
    <message>
        <source>地址分配正在进行</source>
        <translation>An address assignment is running</translation>
    </message>
    <message>
        <source>原地址应在 1-%1 之间</source>
        <translation>The present address must be from 1 to %1</translation>
    </message>
    <message>
        <source>请指定正确的设备地址，正确值范围为1-35</source>
        <translation>Please give a valid device address, from 1 to 35</translation>
    </message>
    <message>
        <source>新地址与原地址相同</source>
        <translation>The new address is the same as the present one</translation>
    </message>
    <message>
        <source>串口未打开</source>
        <translation>The serial port is not open</translation>
    </message>
    <message>
        <source>无法将串口设为 %1 波特</source>
        <translation>Cannot set the serial port to %1 baud</translation>
    </message>
    <message numerus="yes">
        <source>成功, 另有 %n 个多余字节</source>
        <translation>
            <numerusform>OK, with %n stray byte</numerusform>
            <numerusform>OK, with %n stray bytes</numerusform>
        </translation>
    </message>
    <message>
        <source>已取消, 最后一步: %1</source>
        <translation>Cancelled, last step: %1</translation>
    </message>
    <message numerus="yes">
        <source>%n 次</source>
        <translation>
            <numerusform>%n try</numerusform>
            <numerusform>%n tries</numerusform>
        </translation>
    </message>
    <message>
        <source>地址 %1 应答, CO2 %2 ppm</source>
        <translation>Address %1 replies, CO2 %2 ppm</translation>
    </message>
    <message>
        <source>地址 %1 的应答有误 (%2)</source>
        <translation>Bad reply from address %1 (%2)</translation>
    </message>
    <message>
        <source>地址 %1 的应答有误 (%2): 可能有两台传感器使用同一地址, 请只接一台再试</source>
        <translation>Bad reply from address %1 (%2): two sensors may share this address; connect only one and try again</translation>
    </message>
    <message>
        <source>地址 %1 无应答 (%2)</source>
        <translation>No reply from address %1 (%2)</translation>
    </message>
    <message>
        <source>地址 %1 无应答, 未发送地址修改</source>
        <translation>No reply from address %1; address change not sent</translation>
    </message>
    <message>
        <source>地址 %1 有应答 (%2)</source>
        <translation>Address %1 replies (%2)</translation>
    </message>
    <message>
        <source>地址 %1 已被占用, 未发送地址修改</source>
        <translation>Address %1 is in use; address change not sent</translation>
    </message>
    <message>
        <source>传感器确认新地址 %1</source>
        <translation>The sensor confirms the new address %1</translation>
    </message>
    <message>
        <source>传感器确认的地址是 %1</source>
        <translation>The sensor confirms address %1</translation>
    </message>
    <message>
        <source>确认: %1</source>
        <translation>Confirmation: %1</translation>
    </message>
    <message>
        <source>地址 %1 仍有应答 (%2)</source>
        <translation>Address %1 still replies (%2)</translation>
    </message>
    <message>
        <source>地址已由 %1 改为 %2</source>
        <translation>Address changed from %1 to %2</translation>
    </message>
    <message>
        <source>地址 %1 和 %2 均有应答: 请检查总线上的传感器</source>
        <translation>Addresses %1 and %2 both reply: check the sensors on the bus</translation>
    </message>
    <message>
        <source>传感器未执行地址修改, 仍在地址 %1 应答</source>
        <translation>The sensor did not change its address and still replies at %1</translation>
    </message>
    <message>
        <source>地址 %1 和 %2 均无应答</source>
        <translation>No reply from address %1 or %2</translation>
    </message>
    <message>
        <source>总线正被其他工具使用, 请等它结束</source>
        <translation>Another tool is using the bus: wait until it ends</translation>
    </message>
    <message>
        <source>, 随后又有第二个应答</source>
        <translation>, then a second reply</translation>
    </message>
</context>
<context>
    <name>AddressList</name>
    <message>
        <source>请输入地址, 例如 1,3,5-8</source>
        <translation>Enter addresses, e.g. 1,3,5-8</translation>
    </message>
    <message>
        <source>地址列表中有空项 (多余的逗号)</source>
        <translation>The address list has an empty item (extra comma)</translation>
    </message>
    <message>
        <source>无法识别 &quot;%1&quot;: 地址应为 1-247 的整数或范围 (如 5-8)</source>
        <translation>Cannot read &quot;%1&quot;: an address is a whole number 1-247 or a range (e.g. 5-8)</translation>
    </message>
    <message>
        <source>地址 &quot;%1&quot; 超出范围 1-247</source>
        <translation>Address &quot;%1&quot; is outside 1-247</translation>
    </message>
    <message>
        <source>范围 &quot;%1&quot; 起点大于终点</source>
        <translation>Range &quot;%1&quot; starts after its end</translation>
    </message>
</context>
<context>
    <name>BusScanWindow</name>
    <message>
        <source>总线扫描</source>
        <translation>Bus scan</translation>
    </message>
    <message>
        <source>扫描设置</source>
        <translation>Scan settings</translation>
    </message>
    <message>
        <source>地址范围:</source>
        <translation>Addresses:</translation>
    </message>
    <message>
        <source>至</source>
        <translation>to</translation>
    </message>
    <message>
        <source>波特率:</source>
        <translation>Baud:</translation>
    </message>
    <message>
        <source>每次超时:</source>
        <translation>Timeout per try:</translation>
    </message>
    <message>
        <source>按波特率</source>
        <translation>By baud</translation>
    </message>
    <message>
        <source> ms</source>
        <translation> ms</translation>
    </message>
    <message>
        <source>重试次数:</source>
        <translation>Retries:</translation>
    </message>
    <message>
        <source>开始扫描</source>
        <translation>Start scan</translation>
    </message>
    <message>
        <source>总线上只接一台传感器时, 在每个波特率下读取它的地址</source>
        <translation>With one sensor alone on the bus, reads its address at each baud rate</translation>
    </message>
    <message>
        <source>单台识别</source>
        <translation>Identify one</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>导出 CSV…</source>
        <translation>Export CSV…</translation>
    </message>
    <message>
        <source>地址分配…</source>
        <translation>Address assignment…</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud</translation>
    </message>
    <message>
        <source>CO2 (ppm)</source>
        <translation>CO2 (ppm)</translation>
    </message>
    <message>
        <source>应答时间 (ms)</source>
        <translation>Reply time (ms)</translation>
    </message>
    <message>
        <source>判定</source>
        <translation>Verdict</translation>
    </message>
    <message>
        <source>迟到 (超时后才应答)</source>
        <translation>Late (answered after the timeout)</translation>
    </message>
    <message>
        <source> (可疑)</source>
        <translation> (suspect)</translation>
    </message>
    <message>
        <source>%1: %2 ms</source>
        <translation>%1: %2 ms</translation>
    </message>
    <message>
        <source>按波特率: </source>
        <translation>By baud: </translation>
    </message>
    <message>
        <source>请至少选择一个波特率</source>
        <translation>Choose at least one baud rate</translation>
    </message>
    <message>
        <source>总线正被其他工具使用, 请等它结束</source>
        <translation>Another tool is using the bus: wait until it ends</translation>
    </message>
    <message>
        <source>起始地址不能大于结束地址</source>
        <translation>The first address cannot be above the last</translation>
    </message>
    <message>
        <source>此地址有传感器, 但它在超时之后才应答: 请加大超时再扫描</source>
        <translation>A sensor is at this address, but it answered after the timeout: raise the timeout and scan again</translation>
    </message>
    <message>
        <source>应答不完整或有误: 可能有两台传感器使用同一地址, 或波特率不符</source>
        <translation>Reply incomplete or bad: two sensors may share this address, or the baud rate is wrong</translation>
    </message>
    <message>
        <source>剩余约 %1 分 %2 秒</source>
        <translation>About %1 min %2 s left</translation>
    </message>
    <message>
        <source>剩余约 %1 秒</source>
        <translation>About %1 s left</translation>
    </message>
    <message>
        <source>已取消</source>
        <translation>Cancelled</translation>
    </message>
    <message>
        <source>完成</source>
        <translation>Done</translation>
    </message>
    <message numerus="yes">
        <source>找到 %n 个应答</source>
        <translation>
            <numerusform>%n reply found</numerusform>
            <numerusform>%n replies found</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>其中 %n 个可疑</source>
        <translation>
            <numerusform>%n of them suspect</numerusform>
            <numerusform>%n of them suspect</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 个在超时之后才应答: 请加大超时</source>
        <translation>
            <numerusform>%n answered after the timeout: raise the timeout</numerusform>
            <numerusform>%n answered after the timeout: raise the timeout</numerusform>
        </translation>
    </message>
    <message>
        <source>在 %1 波特找到传感器, 与主窗口的 %2 波特不同: 要与它们通信, 请在主窗口改用该波特率</source>
        <translation>Sensors found at %1 baud, not the main window&apos;s %2 baud: to talk to them, choose that baud rate in the main window</translation>
    </message>
    <message>
        <source>串口不支持 %1 波特, 已跳过</source>
        <translation>The serial port does not support %1 baud: skipped</translation>
    </message>
    <message>
        <source>无法写入 %1: %2</source>
        <translation>Cannot write %1: %2</translation>
    </message>
    <message>
        <source>导出扫描结果</source>
        <translation>Export scan result</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>已导出到 %1</source>
        <translation>Exported to %1</translation>
    </message>
    <message>
        <source>原始网络线路 (tcp://) 的波特率由服务器设定, 无法更改: 每个地址只询问一次</source>
        <translation>A raw network line (tcp://) runs at the rate its server is set to, which cannot be changed from here: each address is asked once</translation>
    </message>
    <message>
        <source>服务器设定</source>
        <translation>set by server</translation>
    </message>
    <message>
        <source>。</source>
        <translation>. </translation>
    </message>
    <message>
        <source>帧格式:</source>
        <translation>Framing:</translation>
    </message>
</context>
<context>
    <name>CalibrationPlanCheck</name>
    <message>
        <source>允差 %1 ppm、%2 % 不可用：ppm 为 0 到 %3，百分比为 0 到 %4，两者不能都为 0</source>
        <translation>tolerance %1 ppm, %2 % cannot be used: the ppm part goes from 0 to %3, the percent from 0 to %4, not both 0</translation>
    </message>
    <message>
        <source>%1 需要 %2 个校准点，计划中有 %3 个</source>
        <translation>%1 needs %2 reference point(s); the plan has %3</translation>
    </message>
    <message>
        <source>第 %1 个校准点的标准值 %2 ppm 超出传感器量程 0 到 %3 ppm</source>
        <translation>point %1: the reference of %2 ppm is outside the sensor&apos;s range, 0 to %3 ppm</translation>
    </message>
    <message>
        <source>第 %1 个和第 %2 个校准点的标准值相同（%3 ppm）：每种气体只用一次</source>
        <translation>points %1 and %2 have the same reference (%3 ppm): each gas is used once</translation>
    </message>
    <message>
        <source>第 %1 个校准点（%2 ppm）缺少标准气体证书编号</source>
        <translation>point %1 (%2 ppm) has no gas certificate number</translation>
    </message>
    <message>
        <source>第 %1 个校准点的不确定度 %2 ppm 不可用：0 到 %3 ppm</source>
        <translation>point %1: an uncertainty of %2 ppm cannot be used: 0 to %3 ppm</translation>
    </message>
    <message>
        <source>第 %1 个校准点（%2 ppm）缺少标准气体有效期</source>
        <translation>point %1 (%2 ppm) has no expiry date of its gas certificate</translation>
    </message>
    <message>
        <source>第 %1 个校准点的标准气体（证书 %2）已于 %3 过期；仍要使用须写明原因</source>
        <translation>point %1: the gas (certificate %2) expired on %3; to use it all the same, give the reason</translation>
    </message>
    <message>
        <source>校准点顺序不对：先零点气（不超过 %1 ppm），再量程气；计划为 %2、%3 ppm</source>
        <translation>the points are out of order: first the zero gas (at most %1 ppm), then the span gas; the plan has %2, %3 ppm</translation>
    </message>
    <message>
        <source>零点气 %1 ppm 高于零点上限 %2 ppm</source>
        <translation>a zero gas of %1 ppm is above the zero ceiling of %2 ppm</translation>
    </message>
    <message>
        <source>量程气 %1 ppm 离零点气 %2 ppm 太近：至少须高出 %3 ppm（即不低于 %4 ppm）</source>
        <translation>the span gas of %1 ppm is too close to the zero gas of %2 ppm: it must lie %3 ppm above it at least (%4 ppm or more)</translation>
    </message>
</context>
<context>
    <name>CalibrationProcedure</name>
    <message>
        <source>酸性量程缩放系数</source>
        <translation>Scale factor</translation>
    </message>
    <message>
        <source>偏移量</source>
        <translation>Offset</translation>
    </message>
    <message>
        <source>报警值</source>
        <translation>Alarm</translation>
    </message>
    <message>
        <source>校准前参数：%1 %2，%3 %4，%5 %6</source>
        <translation>Parameters before calibration: %1 %2, %3 %4, %5 %6</translation>
    </message>
    <message>
        <source>未稳定时采集：%1</source>
        <translation>Captured before stable: %1</translation>
    </message>
    <message>
        <source>校准前读数 %1 ppm（参考 %2 ppm）</source>
        <translation>Reading before calibration %1 ppm (reference %2 ppm)</translation>
    </message>
    <message>
        <source>零点按量程响应估算为 %1 ppm，合格</source>
        <translation>Zero estimated from the span response at %1 ppm: pass</translation>
    </message>
    <message>
        <source>量程系数已改变，重新检查零点</source>
        <translation>Span factor changed: checking the zero again</translation>
    </message>
    <message>
        <source>校准后读数 %1 ppm（参考 %2 ppm），合格</source>
        <translation>Reading after calibration %1 ppm (reference %2 ppm): pass</translation>
    </message>
    <message>
        <source>%1 写入 %2，读回 %3</source>
        <translation>%1 written %2, read back %3</translation>
    </message>
    <message>
        <source>%1 恢复 %2，读回 %3</source>
        <translation>%1 restored to %2, read back %3</translation>
    </message>
    <message>
        <source>校准记录无法保存，%1 未写入：%2</source>
        <translation>the calibration record cannot be saved, so the %1 was not written: %2</translation>
    </message>
    <message>
        <source>正在恢复 %1 那次校准前的原参数（当时写入后未能核实）</source>
        <translation>putting back the parameters as found by the calibration of %1 (written then and not verified)</translation>
    </message>
</context>
<context>
    <name>CalibrationStore</name>
    <message>
        <source>文件已损坏或不是校准记录库；把它移到别处，工具会新建一个</source>
        <translation>The file is damaged or holds no calibration records; move it elsewhere and the tool makes a new one</translation>
    </message>
    <message>
        <source>另一个程序正在写它；稍后再试</source>
        <translation>Another program is writing to it; try again later</translation>
    </message>
    <message>
        <source>无法在此写入：检查文件夹的权限和磁盘空间</source>
        <translation>Cannot write here: check the folder&apos;s permissions and the free disk space</translation>
    </message>
    <message>
        <source>无法打开校准记录</source>
        <translation>Cannot open the calibration records</translation>
    </message>
    <message>
        <source>无法读取校准记录</source>
        <translation>Cannot read the calibration records</translation>
    </message>
    <message>
        <source>由更新版本的工具写成（格式 %1，本工具认得 %2）</source>
        <translation>Written by a newer version of the tool (format %1, this one knows %2)</translation>
    </message>
    <message>
        <source>无法检查校准记录</source>
        <translation>Cannot check the calibration records</translation>
    </message>
    <message>
        <source>校准记录已损坏</source>
        <translation>The calibration records are damaged</translation>
    </message>
    <message>
        <source>无法设置校准记录</source>
        <translation>Cannot set up the calibration records</translation>
    </message>
    <message>
        <source>无法写入校准记录</source>
        <translation>Cannot write the calibration records</translation>
    </message>
    <message>
        <source>校准记录未打开</source>
        <translation>The calibration records are not open</translation>
    </message>
    <message>
        <source>无法保存校准记录</source>
        <translation>Cannot save the calibration record</translation>
    </message>
</context>
<context>
    <name>CalibrationWindow</name>
    <message>
        <source>校准向导</source>
        <translation>Calibration wizard</translation>
    </message>
    <message>
        <source>校准</source>
        <translation>Calibration</translation>
    </message>
    <message>
        <source>传感器</source>
        <translation>Sensor</translation>
    </message>
    <message>
        <source>线路:</source>
        <translation>Line:</translation>
    </message>
    <message>
        <source>地址:</source>
        <translation>Address:</translation>
    </message>
    <message>
        <source>传感器编号:</source>
        <translation>Sensor ID:</translation>
    </message>
    <message>
        <source>每个地址记住上次的编号</source>
        <translation>Remembered for each address</translation>
    </message>
    <message>
        <source>校准人员:</source>
        <translation>Technician:</translation>
    </message>
    <message>
        <source>恢复原参数</source>
        <translation>Restore parameters</translation>
    </message>
    <message>
        <source>校准方式</source>
        <translation>Calibration mode</translation>
    </message>
    <message>
        <source>方式:</source>
        <translation>Mode:</translation>
    </message>
    <message>
        <source>仅检查（不写入）</source>
        <translation>Check only (no writes)</translation>
    </message>
    <message>
        <source>零点</source>
        <translation>Zero</translation>
    </message>
    <message>
        <source>零点和量程</source>
        <translation>Zero and span</translation>
    </message>
    <message>
        <source>零点气</source>
        <translation>Zero gas</translation>
    </message>
    <message>
        <source>量程气</source>
        <translation>Span gas</translation>
    </message>
    <message>
        <source>标准值 (ppm)</source>
        <translation>Reference (ppm)</translation>
    </message>
    <message>
        <source>证书编号</source>
        <translation>Certificate no.</translation>
    </message>
    <message>
        <source>不确定度 (ppm)</source>
        <translation>Uncertainty (ppm)</translation>
    </message>
    <message>
        <source>有效期至</source>
        <translation>Valid until</translation>
    </message>
    <message>
        <source>允许误差: ±</source>
        <translation>Tolerance: ±</translation>
    </message>
    <message>
        <source>+</source>
        <translation>+</translation>
    </message>
    <message>
        <source>稳定窗口:</source>
        <translation>Stability window:</translation>
    </message>
    <message>
        <source>最大波动:</source>
        <translation>Largest spread:</translation>
    </message>
    <message>
        <source>最大斜率:</source>
        <translation>Largest slope:</translation>
    </message>
    <message>
        <source>校准周期:</source>
        <translation>Calibration interval:</translation>
    </message>
    <message>
        <source>校准过程</source>
        <translation>Procedure</translation>
    </message>
    <message>
        <source>按“开始”读取传感器原参数</source>
        <translation>Press &quot;Start&quot; to read the sensor&apos;s present parameters</translation>
    </message>
    <message>
        <source>— ppm</source>
        <translation>— ppm</translation>
    </message>
    <message>
        <source>已通气</source>
        <translation>Gas on</translation>
    </message>
    <message>
        <source>捕获</source>
        <translation>Capture</translation>
    </message>
    <message>
        <source>强制捕获的原因</source>
        <translation>Reason for a forced capture</translation>
    </message>
    <message>
        <source>强制捕获</source>
        <translation>Force capture</translation>
    </message>
    <message>
        <source>中止</source>
        <translation>Abort</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>导出 PDF…</source>
        <translation>Export PDF…</translation>
    </message>
    <message>
        <source>导出 JSON…</source>
        <translation>Export JSON…</translation>
    </message>
    <message>
        <source>历史</source>
        <translation>History</translation>
    </message>
    <message>
        <source>导出所选 PDF…</source>
        <translation>Export selected PDF…</translation>
    </message>
    <message>
        <source>日期</source>
        <translation>Date</translation>
    </message>
    <message>
        <source>方式</source>
        <translation>Mode</translation>
    </message>
    <message>
        <source>结论</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>校准前误差</source>
        <translation>Error before</translation>
    </message>
    <message>
        <source>校准人员</source>
        <translation>Technician</translation>
    </message>
    <message>
        <source>下次校准</source>
        <translation>Next due</translation>
    </message>
    <message>
        <source>校准前误差随时间（漂移）:</source>
        <translation>Error before calibration over time (drift):</translation>
    </message>
    <message>
        <source>时间 (s)</source>
        <translation>Time (s)</translation>
    </message>
    <message>
        <source>读数未稳定，不能捕获</source>
        <translation>Reading not stable: cannot capture</translation>
    </message>
    <message>
        <source>校准人员中止</source>
        <translation>Aborted by the technician</translation>
    </message>
    <message>
        <source>校准记录无法使用，本次校准不会被保存：
%1</source>
        <translation>The calibration records cannot be used; this calibration will not be saved:
%1</translation>
    </message>
    <message>
        <source>传感器编号</source>
        <translation>Sensor ID</translation>
    </message>
    <message>
        <source>请填写：%1</source>
        <translation>Please fill in: %1</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>请填写第 %1 个校准点的标准值</source>
        <translation>Please fill in the reference value of point %1</translation>
    </message>
    <message>
        <source>第 %1 个校准点的标准值不是浓度：%2</source>
        <translation>The reference value of point %1 is not a concentration: %2</translation>
    </message>
    <message>
        <source>第 %1 个校准点的不确定度不是数值：%2</source>
        <translation>The uncertainty of point %1 is not a number: %2</translation>
    </message>
    <message>
        <source>第 %1 个校准点的有效期不是日期（年-月-日）：%2</source>
        <translation>The expiry date of point %1 is not a date (year-month-day): %2</translation>
    </message>
    <message>
        <source>至少需要一个校准点</source>
        <translation>At least one calibration point is needed</translation>
    </message>
    <message>
        <source>没有线路</source>
        <translation>No line</translation>
    </message>
    <message>
        <source>传感器 %1 在 %2 的校准写入了参数，原参数未能恢复核实。</source>
        <translation>The calibration of sensor %1 at %2 wrote parameters; the original ones were not restored and verified.</translation>
    </message>
    <message>
        <source>原参数：缩放系数 %1、偏移量 %2、报警值 %3。</source>
        <translation> Original parameters: scale factor %1, offset %2, alarm %3.</translation>
    </message>
    <message>
        <source>按“恢复原参数”写回并读回核实。</source>
        <translation> Press &quot;Restore parameters&quot; to write them back and read them back.</translation>
    </message>
    <message>
        <source>正在读取传感器原参数…</source>
        <translation>Reading the sensor&apos;s present parameters…</translation>
    </message>
    <message>
        <source>等待读数稳定…</source>
        <translation>Waiting for a stable reading…</translation>
    </message>
    <message>
        <source>正在调整参数…</source>
        <translation>Adjusting parameters…</translation>
    </message>
    <message>
        <source>正在恢复原参数…</source>
        <translation>Restoring the original parameters…</translation>
    </message>
    <message>
        <source>请通入第 %1 个标准气体：%2 ppm</source>
        <translation>Apply reference gas %1: %2 ppm</translation>
    </message>
    <message>
        <source>（证书 %1）</source>
        <translation> (certificate %1)</translation>
    </message>
    <message>
        <source>，通气后按“已通气”</source>
        <translation>; once it flows, press &quot;Gas on&quot;</translation>
    </message>
    <message>
        <source>强制捕获须写明原因</source>
        <translation>A forced capture needs a reason</translation>
    </message>
    <message>
        <source>校准记录无法保存：
%1</source>
        <translation>The calibration record cannot be saved:
%1</translation>
    </message>
    <message>
        <source>结果：%1</source>
        <translation>Result: %1</translation>
    </message>
    <message>
        <source>；下次校准 %1</source>
        <translation>; next due %1</translation>
    </message>
    <message>
        <source>校准结束</source>
        <translation>Calibration finished</translation>
    </message>
    <message>
        <source>签发单位:</source>
        <translation>Issued by:</translation>
    </message>
    <message>
        <source>委托方:</source>
        <translation>Customer:</translation>
    </message>
    <message>
        <source>环境温度 (°C):</source>
        <translation>Room temperature (°C):</translation>
    </message>
    <message>
        <source>未测</source>
        <translation>not measured</translation>
    </message>
    <message>
        <source>环境湿度 (%RH):</source>
        <translation>Room humidity (%RH):</translation>
    </message>
    <message>
        <source>环境气压 (kPa):</source>
        <translation>Room pressure (kPa):</translation>
    </message>
    <message>
        <source>环境温度</source>
        <translation>Room temperature</translation>
    </message>
    <message>
        <source>环境湿度</source>
        <translation>Room humidity</translation>
    </message>
    <message>
        <source>环境气压</source>
        <translation>Room pressure</translation>
    </message>
    <message>
        <source>%1须为 %2 至 %3 %4 的数值：%5</source>
        <translation>%1 must be a value from %2 to %3 %4: %5</translation>
    </message>
    <message>
        <source>校准未通过，已恢复原参数</source>
        <translation>Calibration failed; as-found parameters restored</translation>
    </message>
    <message>
        <source>已恢复原参数</source>
        <translation>As-found parameters restored</translation>
    </message>
    <message>
        <source>校准已中止，已恢复原参数</source>
        <translation>Calibration aborted; as-found parameters restored</translation>
    </message>
    <message>
        <source>原参数未能恢复并核实</source>
        <translation>As-found parameters could not be restored and verified</translation>
    </message>
    <message>
        <source>校准已中止，原参数未能恢复并核实</source>
        <translation>Calibration aborted; as-found parameters could not be restored and verified</translation>
    </message>
    <message>
        <source>校准已中止：线路故障，未写入任何参数</source>
        <translation>Calibration aborted: line fault, nothing was written</translation>
    </message>
    <message>
        <source>校准窗口已关闭</source>
        <translation>Calibration window closed</translation>
    </message>
    <message>
        <source>导出校准证书</source>
        <translation>Export calibration certificate</translation>
    </message>
    <message>
        <source>导出校准记录</source>
        <translation>Export calibration record</translation>
    </message>
    <message>
        <source>PDF 文件 (*.pdf)</source>
        <translation>PDF files (*.pdf)</translation>
    </message>
    <message>
        <source>JSON 文件 (*.json)</source>
        <translation>JSON files (*.json)</translation>
    </message>
    <message>
        <source>导出失败：%1</source>
        <translation>Export failed: %1</translation>
    </message>
    <message>
        <source>尚无校准记录</source>
        <translation>No calibration records yet</translation>
    </message>
    <message>
        <source> 个月</source>
        <translation> months</translation>
    </message>
    <message>
        <source>过期仍用原因</source>
        <translation>Reason to use expired</translation>
    </message>
    <message>
        <source>校准前参数读自 %1 那次未恢复的校准所写的参数，并非传感器原参数</source>
        <translation>The parameters as found are those the calibration of %1 wrote and did not put back, not the sensor&apos;s own</translation>
    </message>
    <message>
        <source>；要先恢复，请中止本次校准并按“恢复原参数”。</source>
        <translation>; to put them back first, abort this calibration and press &quot;Restore parameters&quot;.</translation>
    </message>
    <message>
        <source>校准记录未打开</source>
        <translation>The calibration records are not open</translation>
    </message>
    <message>
        <source>。稳定须在 %1 s 内波动不超过 %2 ppm、斜率不超过 %3 ppm/min</source>
        <translation>. Stable: over %1 s, a spread of at most %2 ppm and a slope of at most %3 ppm/min</translation>
    </message>
    <message>
        <source> · 已用 %1 s，至少还需 %2 s</source>
        <translation> · %1 s so far, at least %2 s more</translation>
    </message>
</context>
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
        <source>请指定正确的设备地址，正确值范围为1-247!</source>
        <translation>Please give a valid device address, from 1 to 247!</translation>
    </message>
    <message>
        <source>请指定正确的原设备地址，正确值范围为1-247!</source>
        <translation>Please give a valid present device address, from 1 to 247!</translation>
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
        <source>值范围为：%1</source>
        <translation>Range: %1</translation>
    </message>
    <message>
        <source>串口设置未保存：%1 不是本用户自己的普通文件（符号链接、其他用户的文件或特殊文件），不会改写它</source>
        <translation>Serial port settings not saved: %1 is not a regular file of your own (a symbolic link, another user&apos;s file or a special file), and it is not written over</translation>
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
    <message>
        <source>但串口未打开：%1</source>
        <translation>but the port is not open: %1</translation>
    </message>
</context>
<context>
    <name>DeviceStatsModel</name>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>请求</source>
        <translation>Requests</translation>
    </message>
    <message>
        <source>成功</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>异常应答</source>
        <translation>Exceptions</translation>
    </message>
    <message>
        <source>CRC错误</source>
        <translation>Bad CRC</translation>
    </message>
    <message>
        <source>其他错误</source>
        <translation>Other faults</translation>
    </message>
    <message>
        <source>无应答</source>
        <translation>No reply</translation>
    </message>
    <message>
        <source>广播</source>
        <translation>Broadcasts</translation>
    </message>
    <message>
        <source>丢包率 %</source>
        <translation>Loss %</translation>
    </message>
    <message>
        <source>p50 ms</source>
        <translation>p50 ms</translation>
    </message>
    <message>
        <source>p95 ms</source>
        <translation>p95 ms</translation>
    </message>
    <message>
        <source>最大 ms</source>
        <translation>Max ms</translation>
    </message>
    <message>
        <source>最后出现</source>
        <translation>Last seen</translation>
    </message>
</context>
<context>
    <name>DeviceStatsWindow</name>
    <message>
        <source>按地址统计</source>
        <translation>Statistics by address</translation>
    </message>
    <message>
        <source>每个地址的全部通信, 本机的和监听到的; 广播不计为无应答</source>
        <translation>All traffic of each address, this tool&apos;s own and heard; broadcasts do not count as no reply</translation>
    </message>
    <message>
        <source>统计清零</source>
        <translation>Reset statistics</translation>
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
    <message>
        <source> (多余应答: 此地址可能有两台传感器)</source>
        <translation> (extra reply: two sensors may share this address)</translation>
    </message>
    <message>
        <source>来源</source>
        <translation>Source</translation>
    </message>
</context>
<context>
    <name>HeardText</name>
    <message>
        <source>起始</source>
        <translation>start</translation>
    </message>
    <message>
        <source>数量</source>
        <translation>count</translation>
    </message>
    <message>
        <source>值</source>
        <translation>value</translation>
    </message>
    <message>
        <source>广播</source>
        <translation>broadcast</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source> (迟到)</source>
        <translation> (late)</translation>
    </message>
    <message>
        <source>文件(&amp;F)</source>
        <translation>&amp;File</translation>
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
        <source>视图(&amp;V)</source>
        <translation>&amp;View</translation>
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
        <source>工具(&amp;T)</source>
        <translation>&amp;Tools</translation>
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
        <source>帮助(&amp;H)</source>
        <translation>&amp;Help</translation>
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
        <source>应答超时</source>
        <translation>Reply timeout</translation>
    </message>
    <message>
        <source>请求发出后等待应答的时间 (ms):</source>
        <translation>Time to wait for a reply after a request (ms):</translation>
    </message>
    <message>
        <source>超时后等待线路安静的时间 (ms):</source>
        <translation>Quiet time on the line after a timeout (ms):</translation>
    </message>
    <message>
        <source>同应答超时</source>
        <translation>as the reply timeout</translation>
    </message>
    <message>
        <source>允许: 应答超时 %1–%2 ms, 安静时间 %3–%4 ms 或 -1 (%5)</source>
        <translation>Allowed: reply timeout %1–%2 ms, quiet time %3–%4 ms or -1 (%5)</translation>
    </message>
    <message>
        <source>超时后线路须安静这么久才发下一个请求; 其间到达的应答记为迟到</source>
        <translation>After a timeout, the line must be quiet this long before the next request goes out; a reply that comes meanwhile is recorded as late</translation>
    </message>
    <message>
        <source>未打开</source>
        <translation>Not open</translation>
    </message>
    <message>
        <source>成功 %1 / 错误 %2 / 超时 %3 / 丢失 %4%</source>
        <translation>OK %1 / err %2 / timeout %3 / lost %4%</translation>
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
        <translation>● Rec </translation>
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
    <message>
        <source>多传感器</source>
        <translation>Multi-sensor</translation>
    </message>
    <message>
        <source>总线扫描</source>
        <translation>Bus scan</translation>
    </message>
    <message>
        <source>地址分配</source>
        <translation>Address assignment</translation>
    </message>
    <message>
        <source>未打开 (%1)</source>
        <translation>Not open (%1)</translation>
    </message>
    <message>
        <source>自启动 (或监视窗口的统计清零) 以来的事务: 成功 = 干净的应答; 错误 = 有应答但有误 (CRC、地址、功能码、长度、异常应答); 超时 = 无应答; 丢失 = 无应答占请求的比例</source>
        <translation>Transactions since the start (or the monitor&apos;s statistics reset): OK = a clean reply; errors = a reply with a fault (CRC, address, function, length, exception); timeouts = no reply; lost = the share of requests without a reply</translation>
    </message>
    <message>
        <source>&lt;b&gt;ppmscope %1&lt;/b&gt;&lt;br&gt;红外二氧化碳传感器 Modbus RTU 调试工具&lt;br&gt;&lt;br&gt;许可证: %2&lt;br&gt;Qt %3</source>
        <translation>&lt;b&gt;ppmscope %1&lt;/b&gt;&lt;br&gt;Modbus RTU service tool for infrared CO2 sensors&lt;br&gt;&lt;br&gt;License: %2&lt;br&gt;Qt %3</translation>
    </message>
    <message>
        <source>主窗口已停用: %1正在使用串口</source>
        <translation>Main window disabled: %1 is using the serial port</translation>
    </message>
    <message>
        <source> / 噪声 %1 字节</source>
        <translation> / noise %1 bytes</translation>
    </message>
    <message>
        <source> (多余应答: 地址 %1 可能有两台传感器)</source>
        <translation> (extra reply: two sensors may share address %1)</translation>
    </message>
    <message>
        <source>校准向导</source>
        <translation>Calibration wizard</translation>
    </message>
    <message>
        <source>传感器地址已由 %1 改为 %2, 主窗口的设备地址随之更改</source>
        <translation>Sensor address changed from %1 to %2; the main window&apos;s device address follows</translation>
    </message>
    <message>
        <source>串口参数…</source>
        <translation>Line settings…</translation>
    </message>
    <message>
        <source>; RS-485 (设备读回): %1</source>
        <translation>; RS-485 (read back from the device): %1</translation>
    </message>
    <message>
        <source>串口参数 (%1)</source>
        <translation>Line settings (%1)</translation>
    </message>
    <message>
        <source>8 数据位, 校验 (N 无, E 偶, O 奇), 停止位; 须与传感器一致</source>
        <translation>8 data bits, parity (N none, E even, O odd), stop bits; must match the sensor</translation>
    </message>
    <message>
        <source>自动</source>
        <translation>Auto</translation>
    </message>
    <message>
        <source>开</source>
        <translation>On</translation>
    </message>
    <message>
        <source>关</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>两线制转换器是否收到自己发出的字节; 自动: 由线路判断</source>
        <translation>Whether a two-wire adapter hears the bytes it sends; Auto: found out from the line</translation>
    </message>
    <message>
        <source>关 (转换器自行切换)</source>
        <translation>Off (the adapter switches by itself)</translation>
    </message>
    <message>
        <source>发送时 RTS 有效</source>
        <translation>RTS active while sending</translation>
    </message>
    <message>
        <source>发送后 RTS 有效</source>
        <translation>RTS active after sending</translation>
    </message>
    <message>
        <source>由内核切换 RS-485 收发方向 (TIOCSRS485); USB 转换器请选关</source>
        <translation>The kernel switches the RS-485 direction (TIOCSRS485); choose Off for USB adapters</translation>
    </message>
    <message>
        <source>发送时仍接收</source>
        <translation>Receive while sending</translation>
    </message>
    <message>
        <source>3.5 字符</source>
        <translation>3.5 characters</translation>
    </message>
    <message>
        <source>应答之后到下一个请求之前线路保持安静的时间, 所有请求包括总线扫描</source>
        <translation>How long the line stays quiet after an answer before the next request, for every request including the bus scan</translation>
    </message>
    <message>
        <source>帧格式:</source>
        <translation>Framing:</translation>
    </message>
    <message>
        <source>本地回显:</source>
        <translation>Local echo:</translation>
    </message>
    <message>
        <source>方向控制:</source>
        <translation>Direction control:</translation>
    </message>
    <message>
        <source>发送前延时 (ms):</source>
        <translation>Delay before sending (ms):</translation>
    </message>
    <message>
        <source>发送后延时 (ms):</source>
        <translation>Delay after sending (ms):</translation>
    </message>
    <message>
        <source>转向间隔 (ms):</source>
        <translation>Turnaround gap (ms):</translation>
    </message>
    <message>
        <source>测量(&amp;M)</source>
        <translation>&amp;Measure</translation>
    </message>
    <message>
        <source>键盘快捷键</source>
        <translation>Keyboard shortcuts</translation>
    </message>
    <message>
        <source>打开菜单</source>
        <translation>Open the menus</translation>
    </message>
    <message>
        <source>%1 菜单</source>
        <translation>%1 menu</translation>
    </message>
</context>
<context>
    <name>MultiSensorWindow</name>
    <message>
        <source>多传感器</source>
        <translation>Multi-sensor</translation>
    </message>
    <message>
        <source>地址:</source>
        <translation>Addresses:</translation>
    </message>
    <message>
        <source>1-247, 以逗号分隔, 可写范围, 例如 1,3,5-8</source>
        <translation>1-247, separated by commas, ranges allowed, e.g. 1,3,5-8</translation>
    </message>
    <message>
        <source>周期:</source>
        <translation>Period:</translation>
    </message>
    <message>
        <source>每个周期依次查询一遍所有地址; 上一轮未结束时跳过本轮</source>
        <translation>Each period queries every address in turn; a round is skipped while the last one runs</translation>
    </message>
    <message>
        <source> ms</source>
        <translation> ms</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>CO2 (ppm)</source>
        <translation>CO2 (ppm)</translation>
    </message>
    <message>
        <source>数值时长</source>
        <translation>Age</translation>
    </message>
    <message>
        <source>上次应答</source>
        <translation>Last reply</translation>
    </message>
    <message>
        <source>错误 / 查询</source>
        <translation>Errors / queries</translation>
    </message>
    <message>
        <source>稳定性</source>
        <translation>Stability</translation>
    </message>
    <message>
        <source>已停止</source>
        <translation>Stopped</translation>
    </message>
    <message numerus="yes">
        <source>正在查询 %n 个地址</source>
        <translation>
            <numerusform>Polling %n address</numerusform>
            <numerusform>Polling %n addresses</numerusform>
        </translation>
    </message>
    <message>
        <source>正在停止: 等待线路上的最后一次应答</source>
        <translation>Stopping: waiting for the last reply on the line</translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>说明</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>%1 波特下无应答; 上次扫描在 %2 波特找到</source>
        <translation>No reply at %1 baud; the last scan found it at %2</translation>
    </message>
    <message>
        <source>无应答; 上次扫描在 %1 波特找到</source>
        <translation>No reply; the last scan found it at %1 baud</translation>
    </message>
    <message>
        <source>%1 波特下无应答</source>
        <translation>No reply at %1 baud</translation>
    </message>
    <message>
        <source>无应答</source>
        <translation>No reply</translation>
    </message>
    <message>
        <source>线路已断开, 等它恢复后继续查询</source>
        <translation>The line is lost; polling goes on once it is back</translation>
    </message>
    <message>
        <source>线路已断开 (%1), 等它恢复后继续查询</source>
        <translation>The line is lost (%1); polling goes on once it is back</translation>
    </message>
    <message>
        <source>总线工具正在使用串口, 请等它结束</source>
        <translation>A bus tool is using the serial port: wait until it ends</translation>
    </message>
</context>
<context>
    <name>OpenFailure</name>
    <message>
        <source>%1 不是可用的线路：网络线路写作 tcp://主机:端口、rfc2217://主机:端口 或 modbus-tcp://主机[:端口]</source>
        <translation>%1 is not a line ppmscope knows: a network line is tcp://HOST:PORT, rfc2217://HOST:PORT or modbus-tcp://HOST[:PORT]</translation>
    </message>
    <message>
        <source>%1 不存在：请插上 USB 转换器，或选择它现在的端口</source>
        <translation>%1 is not there: plug the USB adapter in, or pick the port it has now</translation>
    </message>
    <message>
        <source>没有设备 %1：请选择存在的端口</source>
        <translation>No device %1: pick a port that exists</translation>
    </message>
    <message>
        <source>%1 是文件夹，不是串口设备</source>
        <translation>%1 is a folder, not a serial device</translation>
    </message>
    <message>
        <source>%1 是普通文件，不是串口设备</source>
        <translation>%1 is a plain file, not a serial device</translation>
    </message>
    <message>
        <source>没有权限打开 %1：%2</source>
        <translation>No permission to open %1: %2</translation>
    </message>
    <message>
        <source>%1 不是串口设备</source>
        <translation>%1 is not a serial device</translation>
    </message>
    <message>
        <source>%1 已被其他程序占用，请关闭该程序</source>
        <translation>%1 is held by another program: close that program</translation>
    </message>
    <message>
        <source>%1 已被 %2 占用，请关闭该程序</source>
        <translation>%1 is held by %2: close that program</translation>
    </message>
    <message>
        <source>无法打开 %1：%2</source>
        <translation>Cannot open %1: %2</translation>
    </message>
    <message>
        <source>%1 没有对应的串口设备</source>
        <translation>%1 maps to no serial device</translation>
    </message>
    <message>
        <source>%1 已断开（转换器被拔出？）</source>
        <translation>%1 went away (adapter unplugged?)</translation>
    </message>
    <message>
        <source>%1 不能设为 %2: 该设备不支持此帧格式</source>
        <translation>%1 cannot be set to %2: the device does not support this framing</translation>
    </message>
    <message>
        <source>%1 不支持 RS-485 方向控制: USB 转换器自行切换方向, 请把方向设为 off</source>
        <translation>%1 has no RS-485 direction control: a USB adapter switches direction by itself; set the direction to off</translation>
    </message>
    <message>
        <source>%1 的 RS-485 方向控制设置失败: %2</source>
        <translation>Setting the RS-485 direction control of %1 failed: %2</translation>
    </message>
</context>
<context>
    <name>Origin</name>
    <message>
        <source>主窗口</source>
        <translation>Main window</translation>
    </message>
    <message>
        <source>多传感器</source>
        <translation>Multi-sensor</translation>
    </message>
    <message>
        <source>总线扫描</source>
        <translation>Bus scan</translation>
    </message>
    <message>
        <source>地址分配</source>
        <translation>Address assignment</translation>
    </message>
    <message>
        <source>命令行</source>
        <translation>Command line</translation>
    </message>
    <message>
        <source>网关</source>
        <translation>Gateway</translation>
    </message>
    <message>
        <source>校准</source>
        <translation>Calibration</translation>
    </message>
    <message>
        <source>线路噪声</source>
        <translation>Line noise</translation>
    </message>
    <message>
        <source>监听</source>
        <translation>Listen</translation>
    </message>
</context>
<context>
    <name>PortReturn</name>
    <message>
        <source>%1 已重新连接，串口已重新打开</source>
        <translation>%1 is back: the port is open again</translation>
    </message>
    <message>
        <source>%1 已重新连接</source>
        <translation>%1 is back: connected again</translation>
    </message>
</context>
<context>
    <name>PortTips</name>
    <message>
        <source>无设备</source>
        <translation>no device</translation>
    </message>
    <message>
        <source>本次运行</source>
        <translation>this run</translation>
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
    <name>TcpSerialControl</name>
    <message>
        <source>连接已断开</source>
        <translation>Disconnected</translation>
    </message>
    <message>
        <source>主机未找到</source>
        <translation>Host not found</translation>
    </message>
    <message>
        <source>连接被拒绝</source>
        <translation>Connection refused</translation>
    </message>
    <message>
        <source>连接被服务器关闭</source>
        <translation>Connection closed by the server</translation>
    </message>
    <message>
        <source>连接超时</source>
        <translation>Connection timed out</translation>
    </message>
    <message>
        <source>连接失败: %1</source>
        <translation>Connection failed: %1</translation>
    </message>
    <message>
        <source>连接中断: %1</source>
        <translation>Connection lost: %1</translation>
    </message>
    <message>
        <source>服务器不支持 RFC 2217</source>
        <translation>The server does not support RFC 2217</translation>
    </message>
    <message>
        <source>连接中…</source>
        <translation>Connecting…</translation>
    </message>
    <message>
        <source>线路参数由服务器设定</source>
        <translation>Line settings are set by the server</translation>
    </message>
    <message>
        <source>%1: RS-485 方向由串口服务器控制, 请把方向设为 off</source>
        <translation>%1: the serial device server controls the RS-485 direction; set the direction to off</translation>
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
    <message>
        <source>, 线路噪声 %1 字节</source>
        <translation>, line noise %1 bytes</translation>
    </message>
    <message>
        <source>只监听</source>
        <translation>Listen only</translation>
    </message>
    <message>
        <source>只听总线上另一台主站的通信, 不发送任何字节; 主窗口停用</source>
        <translation>Only hear another master&apos;s traffic on the bus, sending no byte; the main window is disabled</translation>
    </message>
    <message>
        <source>按地址统计…</source>
        <translation>By address…</translation>
    </message>
    <message>
        <source>每个总线地址的请求、应答、无应答、丢包率和应答时间</source>
        <translation>Requests, replies, no replies, loss and reply times of each bus address</translation>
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
    <message>
        <source>CO2 #%1</source>
        <translation>CO2 #%1</translation>
    </message>
    <message>
        <source>尚无读数</source>
        <translation>No readings yet</translation>
    </message>
</context>
<context>
    <name>UsbLatencyOffer</name>
    <message>
        <source>设为 1 ms</source>
        <translation>Set to 1 ms</translation>
    </message>
    <message>
        <source>USB 适配器延迟设为 1 ms</source>
        <translation>Set USB adapter latency to 1 ms</translation>
    </message>
    <message>
        <source>USB 适配器延迟 %1 ms: 应答最多可能晚到 %1 ms</source>
        <translation>USB adapter latency %1 ms: replies may arrive up to %1 ms late</translation>
    </message>
    <message>
        <source>%1 = %2 ms</source>
        <translation>%1 = %2 ms</translation>
    </message>
    <message>
        <source>无法写入 %1 (%2)。

要让每次插入的适配器都使用 1 ms, 以 root 身份把下面一行保存为 %3:

%4

然后重新加载规则并应用到已插入的适配器:

%5</source>
        <translation>Cannot write %1 (%2).

To give every adapter plugged in 1 ms, save the line below as %3, as root:

%4

then reload the rules and apply them to the adapters plugged in now:

%5</translation>
    </message>
    <message>
        <source>USB 适配器延迟已设为 1 ms (拔插后恢复默认)</source>
        <translation>USB adapter latency set to 1 ms (back to the default when replugged)</translation>
    </message>
    <message>
        <source>无法设置 USB 适配器延迟 (%1): %2</source>
        <translation>Cannot set the USB adapter latency (%1): %2</translation>
    </message>
</context>
<context>
    <name>frmMain</name>
    <message>
        <source>ppmscope 红外二氧化碳传感器调试工具 - ppmscope 项目</source>
        <translation>ppmscope infrared CO2 sensor service tool - ppmscope project</translation>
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
        <source>由 ppmscope 项目开发</source>
        <translation>By the ppmscope project</translation>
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
    <message>
        <source>读线圈</source>
        <translation>Read coils</translation>
    </message>
    <message>
        <source>读离散输入</source>
        <translation>Read discrete inputs</translation>
    </message>
    <message>
        <source>写单个线圈</source>
        <translation>Write single coil</translation>
    </message>
    <message>
        <source>读异常状态</source>
        <translation>Read exception status</translation>
    </message>
    <message>
        <source>诊断</source>
        <translation>Diagnostics</translation>
    </message>
    <message>
        <source>读通信事件计数</source>
        <translation>Get comm event counter</translation>
    </message>
    <message>
        <source>读通信事件记录</source>
        <translation>Get comm event log</translation>
    </message>
    <message>
        <source>报告从站标识</source>
        <translation>Report server ID</translation>
    </message>
    <message>
        <source>屏蔽写寄存器</source>
        <translation>Mask write register</translation>
    </message>
    <message>
        <source>读写多个寄存器</source>
        <translation>Read/write multiple registers</translation>
    </message>
    <message>
        <source>二氧化碳浓度值</source>
        <translation>CO2</translation>
    </message>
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
        <source>酸性量程缩放系数</source>
        <translation>Scale factor</translation>
    </message>
    <message>
        <source>偏移量</source>
        <translation>Zero offset</translation>
    </message>
    <message>
        <source>报警值</source>
        <translation>Alarm value</translation>
    </message>
    <message>
        <source>设备地址</source>
        <translation>Address</translation>
    </message>
</context>
</TS>
