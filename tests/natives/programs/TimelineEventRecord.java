// The fields the Timeline2 event natives read by name.
public class TimelineEventRecord {
    public String m_ctrlrPath;
    public int m_startTime;
    public int[] m_times;
    public float[] m_values;
    public int m_easeInType;
    public int m_bezCurveType;
    public int m_easeOutType;
    public float m_maxValue;
    public float m_minValue;
    public int m_variantResource;
}
